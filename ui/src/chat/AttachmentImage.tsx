import { useEffect, useRef, useState, type CSSProperties, type MouseEventHandler } from 'react';
import { invoke } from '../native/ipc';

type Phase = 'direct' | 'fetching' | 'blob' | 'gone';

interface Props {
  src: string;
  alt?: string;
  style?: CSSProperties;
  className?: string;
  onClick?: MouseEventHandler<HTMLImageElement>;
}

/**
 * An image that falls back to fetching its bytes natively when the web view
 * cannot load it; when that fails too, it renders nothing. The object address
 * made for the bytes is released when the source changes or the image goes.
 */
export function AttachmentImage({ src, alt, style, className, onClick }: Props) {
  const [phase, setPhase] = useState<Phase>('direct');
  const [blobUrl, setBlobUrl] = useState<string | null>(null);
  const current = useRef(src);

  useEffect(() => {
    current.current = src;
    setPhase('direct');
    setBlobUrl(null);
  }, [src]);

  useEffect(() => {
    if (!blobUrl) return;
    return () => URL.revokeObjectURL(blobUrl);
  }, [blobUrl]);

  const onError = () => {
    if (phase !== 'direct') {
      setPhase('gone');
      return;
    }
    setPhase('fetching');
    const asked = src;
    invoke('fetch_image_bytes', { url: asked }).then(
      (res) => {
        if (current.current !== asked) return;
        const [type, bytes] = res;
        const blob = new Blob([new Uint8Array(bytes)], { type });
        setBlobUrl(URL.createObjectURL(blob));
        setPhase('blob');
      },
      () => {
        if (current.current === asked) setPhase('gone');
      },
    );
  };

  if (phase === 'gone' || phase === 'fetching') return null;
  const shown = phase === 'blob' && blobUrl ? blobUrl : src;
  return <img src={shown} alt={alt ?? ''} style={style} className={className} onClick={onClick} onError={onError} />;
}
