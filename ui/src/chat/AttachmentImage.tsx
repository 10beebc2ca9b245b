import { useEffect, useRef, useState, type MouseEventHandler } from 'react';
import { useT } from '../i18n';
import { whenServiceLinked } from '../link/serviceLinked';
import { pageFetch } from '../native/http';
import { invoke } from '../native/ipc';
import { useSettingsStore } from '../stores/settingsStore';
import { serviceOrigin } from '../util/serverBase';

type Phase = 'direct' | 'fetching' | 'blob' | 'moved' | 'gone';

interface Props {
  src: string;
  alt?: string;
  className?: string;
  onClick?: MouseEventHandler<HTMLImageElement>;
}

/**
 * Where an image comes from: the service's own origin (scheme, host and
 * port), the page itself (its own files, and the data:/blob: addresses it
 * makes), or elsewhere, named by its host.
 */
export function imageSource(
  src: string,
  service: string | null,
): { kind: 'service' } | { kind: 'page' } | { kind: 'elsewhere'; host: string } {
  let url: URL;
  try {
    url = new URL(src, document.baseURI);
  } catch {
    return { kind: 'elsewhere', host: src };
  }
  if (url.protocol === 'data:' || url.protocol === 'blob:') return { kind: 'page' };
  if (url.origin === window.location.origin && url.origin !== 'null') return { kind: 'page' };
  if (service !== null && url.origin === service) return { kind: 'service' };
  return { kind: 'elsewhere', host: url.host || url.protocol };
}

// The most of a service image the page reads itself; a larger one is not
// shown.
export const SERVICE_IMAGE_MAX_BYTES = 32 * 1024 * 1024;

// How the native fetch says that a service image's redirect leaves the
// service's origin; the address it leads to follows.
const MOVED_PREFIX = 'Fetch stopped: the image moved to ';

/**
 * The bytes of a service image as the service itself answers them, never
 * following a redirect (which may lead anywhere): a Blob, 'other' when the
 * answer is a redirect or an error status (the native fetch then looks at it
 * hop by hop), or null when it is larger than the page takes.
 */
async function serviceImageBytes(src: string, signal: AbortSignal): Promise<Blob | 'other' | null> {
  const res = await pageFetch(src, { redirect: 'manual', signal });
  if (res.type === 'opaqueredirect' || !res.ok) return 'other';
  const type = res.headers.get('content-type') ?? '';
  const declared = Number(res.headers.get('content-length') ?? '');
  if (declared > SERVICE_IMAGE_MAX_BYTES) return null;
  if (!res.body) return new Blob([await res.arrayBuffer()], { type });
  const reader = res.body.getReader();
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > SERVICE_IMAGE_MAX_BYTES) {
      void reader.cancel();
      return null;
    }
    chunks.push(value as Uint8Array<ArrayBuffer>);
  }
  return new Blob(chunks, { type });
}

/**
 * An image from the page itself shows at once; one from anywhere but the
 * service is a placeholder naming its host until the user clicks it, so
 * showing a message never makes a request of its own. A service image is
 * read by the page without following a redirect, so every address it leads
 * to is looked at before it is asked: an answer of the service itself shows;
 * a redirect or an error is fetched natively, hop by hop within the
 * service's origin (the native side takes only that origin); a redirect that
 * leaves it becomes the placeholder of the address it leads to, like any
 * other image from elsewhere. When that fails too, or another image fails,
 * it renders nothing. The object address made for the bytes is released when
 * the source changes or the image goes.
 */
export function AttachmentImage({ src, alt, className, onClick }: Props) {
  const t = useT();
  const service = useSettingsStore((s) => serviceOrigin(s.serverUrl));
  const [phase, setPhase] = useState<Phase>('direct');
  const [blobUrl, setBlobUrl] = useState<string | null>(null);
  const [movedTo, setMovedTo] = useState<string | null>(null);
  const [clicked, setClicked] = useState<string | null>(null);
  const current = useRef(src);

  // Stops waiting for the link (see nativeBytes) when the source changes or the image goes.
  const stopWaiting = useRef<(() => void) | null>(null);

  const source = imageSource(src, service);
  const fromService = source.kind === 'service';

  // The native fetch, for a service image the page could not take itself.
  // Before the link is up the native side knows no service and refuses; the
  // fetch is then tried once more when the link connects.
  const nativeBytes = (asked: string, again: boolean): void => {
    invoke('fetch_image_bytes', { url: asked }).then(
      (res) => {
        if (current.current !== asked) return;
        const [type, bytes] = res;
        const blob = new Blob([new Uint8Array(bytes)], { type });
        setBlobUrl(URL.createObjectURL(blob));
        setPhase('blob');
      },
      (e) => {
        if (current.current !== asked) return;
        const text = String(e);
        if (text.startsWith(MOVED_PREFIX)) {
          setMovedTo(text.slice(MOVED_PREFIX.length));
          setPhase('moved');
          return;
        }
        if (again && text.startsWith('Fetch refused:')) {
          stopWaiting.current = whenServiceLinked(() => {
            stopWaiting.current = null;
            nativeBytes(asked, false);
          });
          return;
        }
        setPhase('gone');
      },
    );
  };

  useEffect(() => {
    current.current = src;
    setBlobUrl(null);
    setMovedTo(null);
    const stop = () => {
      stopWaiting.current?.();
      stopWaiting.current = null;
    };
    if (!fromService) {
      setPhase('direct');
      return stop;
    }
    setPhase('fetching');
    const asked = src;
    const ctrl = new AbortController();
    serviceImageBytes(asked, ctrl.signal).then(
      (got) => {
        if (current.current !== asked || ctrl.signal.aborted) return;
        if (got === 'other') return nativeBytes(asked, true);
        if (got === null) return setPhase('gone');
        setBlobUrl(URL.createObjectURL(got));
        setPhase('blob');
      },
      () => {
        if (current.current !== asked || ctrl.signal.aborted) return;
        // The page's own fetch failed (the service allows no other origin,
        // or the network): the native side tries.
        nativeBytes(asked, true);
      },
    );
    return () => {
      ctrl.abort();
      stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- nativeBytes only reads refs and setters.
  }, [src, fromService]);

  useEffect(() => {
    if (!blobUrl) return;
    return () => URL.revokeObjectURL(blobUrl);
  }, [blobUrl]);

  // What waits for a click: an image from elsewhere, or the address a
  // service image's redirect leads to.
  const foreign = phase === 'moved' && movedTo !== null ? movedTo : source.kind === 'elsewhere' ? src : null;
  if (foreign !== null && clicked !== foreign) {
    const where = imageSource(foreign, service);
    const host = where.kind === 'elsewhere' ? where.host : foreign;
    return (
      <button
        type="button"
        className="remote-image"
        title={foreign}
        onClick={(e) => {
          e.stopPropagation();
          setClicked(foreign);
        }}
      >
        {t('chat.remoteImage', { host })}
      </button>
    );
  }
  // A service image is never handed to the web view by its address: the web
  // view would follow a redirect wherever it leads.
  if (phase === 'gone' || phase === 'fetching' || (fromService && phase === 'direct')) return null;
  const shown = phase === 'blob' && blobUrl ? blobUrl : foreign ?? src;
  return <img src={shown} alt={alt ?? ''} className={className} onClick={onClick} onError={() => setPhase('gone')} />;
}
