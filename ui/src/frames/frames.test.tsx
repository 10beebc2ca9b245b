import { render } from '@testing-library/react';
import { BacktestFrame } from './BacktestFrame';
import { CustomerServiceFrame } from './CustomerServiceFrame';

// The remote pages in the app's frames run sandboxed: scripts, their own
// origin, forms and popups, but never a navigation of the app's page.
test.each([
  ['customer service', () => <CustomerServiceFrame httpBase="https://svc.example" onClose={() => {}} />],
  ['backtest', () => <BacktestFrame token="t" serverUrl="wss://svc.example/ws" onClose={() => {}} />],
])('the %s frame is sandboxed without top navigation', (_name, make) => {
  const { container } = render(make());
  const frame = container.querySelector('iframe')!;
  const allowed = frame.getAttribute('sandbox')!.split(' ');
  expect(allowed.sort()).toEqual(
    ['allow-forms', 'allow-popups', 'allow-popups-to-escape-sandbox', 'allow-same-origin', 'allow-scripts'].sort(),
  );
  expect(allowed.some((a) => a.startsWith('allow-top-navigation'))).toBe(false);
});
