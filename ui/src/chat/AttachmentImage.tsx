import { useEffect, useRef, useState, type MouseEventHandler } from 'react';
import { useT } from '../i18n';
import { whenServiceLinked } from '../link/serviceLinked';
import { invoke } from '../native/ipc';
import { useSettingsStore } from '../stores/settingsStore';
import { serviceOrigin } from '../util/serverBase';

type Phase = 'direct' | 'fetching' | 'blob' | 'gone';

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

/**
 * An image from the service or the page itself shows at once; one from
 * anywhere else is a placeholder naming its host until the user clicks it,
 * so showing a message never makes a request of its own. A service image the
 * web view cannot load is fetched natively (the native side takes only the
 * service's origin); when that fails too, or another image fails, it
 * renders nothing. The object address made for the bytes is released when
 * the source changes or the image goes.
 */
export function AttachmentImage({ src, alt, className, onClick }: Props) {
  const t = useT();
  const service = useSettingsStore((s) => serviceOrigin(s.serverUrl));
  const [phase, setPhase] = useState<Phase>('direct');
  const [blobUrl, setBlobUrl] = useState<string | null>(null);
  const [clicked, setClicked] = useState<string | null>(null);
  const current = useRef(src);

  // Stops waiting for the link (see onError) when the source changes or the image goes.
  const stopWaiting = useRef<(() => void) | null>(null);

  useEffect(() => {
    current.current = src;
    setPhase('direct');
    setBlobUrl(null);
    return () => {
      stopWaiting.current?.();
      stopWaiting.current = null;
    };
  }, [src]);

  useEffect(() => {
    if (!blobUrl) return;
    return () => URL.revokeObjectURL(blobUrl);
  }, [blobUrl]);

  const source = imageSource(src, service);

  const onError = () => {
    if (phase !== 'direct' || source.kind !== 'service') {
      setPhase('gone');
      return;
    }
    setPhase('fetching');
    const asked = src;
    // Before the link is up the native side knows no service and refuses;
    // the fetch is then tried once more when the link connects.
    const fetchBytes = (again: boolean) =>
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
          if (again && String(e).startsWith('Fetch refused:')) {
            stopWaiting.current = whenServiceLinked(() => {
              stopWaiting.current = null;
              void fetchBytes(false);
            });
            return;
          }
          setPhase('gone');
        },
      );
    void fetchBytes(true);
  };

  if (source.kind === 'elsewhere' && clicked !== src) {
    return (
      <button
        type="button"
        className="remote-image"
        title={src}
        onClick={(e) => {
          e.stopPropagation();
          setClicked(src);
        }}
      >
        {t('chat.remoteImage', { host: source.host })}
      </button>
    );
  }
  if (phase === 'gone' || phase === 'fetching') return null;
  const shown = phase === 'blob' && blobUrl ? blobUrl : src;
  return <img src={shown} alt={alt ?? ''} className={className} onClick={onClick} onError={onError} />;
}
