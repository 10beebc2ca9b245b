// The Today screen in the root view's slot (it reads the server and token itself).
import { TodayScreen as Today } from '../../today/TodayScreen';
import type { TodayScreenProps } from '../props';

export function TodayScreen(props: TodayScreenProps) {
  return <Today companionDays={props.companionDays} onSuggestion={props.onSuggestion} onJustChat={props.onJustChat} />;
}
