// What a test file starts before its tests and closes after them: a fake
// service and the real app, plain or signed in against it.
import { launchApp } from './app.mjs';
import { answerConnects, hasLink, openSignedIn } from './signed_in.mjs';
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
 * and the app signed in against it; `link` tells whether the app's link
 * came up.
 */
export async function startSignedIn({ messages, prepare } = {}) {
  const service = await startFakeService();
  try {
    answerConnects(service);
    prepare?.(service);
    const app = await openSignedIn(service, { messages });
    return { service, app, link: await hasLink(app.page) };
  } catch (e) {
    await service.close();
    throw e;
  }
}

/** Closes what was started, in the order given; skips what never started. */
export async function closeAll(...parts) {
  for (const part of parts) await part?.close();
}
