type AvatarState = 'idle' | 'thinking' | 'happy' | 'proactive';
type AvatarSize = 'small' | 'medium' | 'large' | number;

const NAMED: Record<string, number> = { small: 32, medium: 42, large: 64 };

function avatarPixels(size?: AvatarSize | string): number {
  if (size === undefined) return 40;
  if (typeof size === 'number') return size;
  return NAMED[size] ?? 42;
}

export function AssistantAvatar({
  size,
  state = 'idle',
  animated = true,
}: {
  size?: AvatarSize;
  state?: AvatarState;
  animated?: boolean;
}) {
  const px = avatarPixels(size);
  const anim = !animated
    ? ''
    : state === 'thinking'
      ? ' avatar-thinking'
      : state === 'proactive'
        ? ' avatar-bounce'
        : ' avatar-breathe';
  return (
    <div
      className={'assistant-avatar' + anim}
      data-state={state}
      style={{ width: px, height: px, backgroundImage: `url(/avatar/${state}.jpg)` }}
    />
  );
}
