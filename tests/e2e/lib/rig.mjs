// What a test file starts before its tests and closes after them: a fake
// service and the real app, plain or signed in against it.
import { launchApp } from './app.mjs';
import { answerConnects, openSignedIn } from './signed_in.mjs';
import { startFakeService } from '../../fake-service/service.mjs';

/** A fake service and the app, not signed in. */
export async function startAppAndService() {
  const service = await startFakeService();
  try {
    return { service, app: await launchApp() };
  } catch (e) {
    await service.close();
    throw e;
  }
}

/**
 * A fake service that answers link connects (`prepare(service)` adds more)
 * and the app signed in against it. A test that needs the link waits for it
 * (`waitConnected`), so a build whose link never comes up fails there.
 */
export async function startSignedIn({ messages, prepare } = {}) {
  const service = await startFakeService();
  try {
    answerConnects(service);
    prepare?.(service);
    return { service, app: await openSignedIn(service, { messages }) };
  } catch (e) {
    await service.close();
    throw e;
  }
}

/** Closes what was started, in the order given; skips what never started. */
export async function closeAll(...parts) {
  for (const part of parts) await part?.close();
}
