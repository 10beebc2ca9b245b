import { REMOTE_FRAME_SANDBOX } from './remoteFrame';

export function CustomerServiceFrame(p: { httpBase: string; onClose: () => void }) {
  return (
    <div className="embedded-frame">
      <div className="embedded-frame-header">
        <span className="embedded-frame-title">欧霖客服</span>
        <button className="embedded-frame-back" onClick={p.onClose}>
          返回
        </button>
      </div>
      <iframe className="embedded-frame-body" title="cs" src={`${p.httpBase}/cs`} sandbox={REMOTE_FRAME_SANDBOX} />
    </div>
  );
}
