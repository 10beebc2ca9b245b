import { fireEvent, render, screen } from '@testing-library/react';
import { useSettingsStore } from '../stores/settingsStore';
import { StatusBar } from './StatusBar';

const base = { connected: false, connecting: false, sessionId: null, mode: 'openclaw', bridgeStatus: null };

test('the Retry control shows only when the link offers one, in the page language', () => {
  useSettingsStore.getState().setLocale('en');
  const { rerender } = render(<StatusBar {...base} error="refused" />);
  expect(screen.queryByRole('button')).toBeNull();
  const retries: number[] = [];
  rerender(<StatusBar {...base} error="refused" onRetry={() => retries.push(1)} />);
  fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
  expect(retries).toEqual([1]);
  useSettingsStore.getState().setLocale('zh');
  rerender(<StatusBar {...base} error="refused" onRetry={() => retries.push(1)} />);
  expect(screen.getByRole('button', { name: '重试' })).toBeTruthy();
});

test('a CoPaw bridge is shown by whether its runtime answers', () => {
  useSettingsStore.getState().setLocale('en');
  const { rerender } = render(
    <StatusBar {...base} mode="copaw" error={null} bridgeStatus={{ serverConnected: true, copawReachable: true, bridgeId: 'b', error: null }} />,
  );
  expect(screen.getByTestId('status-bar').querySelector('.bridge-active')).toBeTruthy();
  rerender(
    <StatusBar {...base} mode="copaw" error={null} bridgeStatus={{ serverConnected: true, copawReachable: false, bridgeId: 'b', error: null }} />,
  );
  expect(screen.getByTestId('status-bar').querySelector('.bridge-partial')).toBeTruthy();
});
