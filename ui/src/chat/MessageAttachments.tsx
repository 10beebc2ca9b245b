import { useState } from 'react';
import { translate, useT } from '../i18n';
import { useModal } from '../dialogs/modal';
import { useSettingsStore } from '../stores/settingsStore';
import { invoke } from '../native/ipc';
import { errorText, openExternal } from '../util/openExternal';
import { showNotice } from '../dialogs/appDialogs';
import { AttachmentImage } from './AttachmentImage';
import { DownloadIcon, FileIcon } from '../shared/icons';
import { attachmentUrl, displayName, safeBaseName } from './attachmentNames';
import type { ChatAttachment } from './types';
import { log } from '../link/logger';
import { activateProps } from '../util/activate';

/**
 * Saves an attachment to Downloads and shows the path really written; on
 * failure says why and opens it in the browser instead.
 */
export async function downloadAttachment(url: string, name: string): Promise<void> {
  const locale = useSettingsStore.getState().locale;
  try {
    const path = await invoke('download_file', { url, fileName: safeBaseName(name) });
    log.info('[Download] Saved to:', path);
    void showNotice(translate(locale, 'chat.savedTo', { path }));
  } catch (e) {
    log.error('[Download] Failed:', e);
    void showNotice(translate(locale, 'chat.downloadFailed', { error: errorText(e) }));
    openExternal(url);
  }
}

export function ImagePreview({ src, onClose }: { src: string; onClose: () => void }) {
  const t = useT();
  // A dialog of its own: Escape closes it and the focus stays in it.
  const layer = useModal(onClose);
  return (
    <div ref={layer} className="image-preview" role="dialog" aria-modal="true" aria-label={t('chat.imagePreview')} onClick={onClose}>
      <AttachmentImage src={src} className="image-preview-img" onClick={(e) => e.stopPropagation()} />
      <button type="button" className="image-preview-close" aria-label={t('appUpdate.errorClose')} onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export function MessageAttachments({
  attachments,
  httpBase,
  onPreview,
}: {
  attachments: ChatAttachment[];
  httpBase: string;
  onPreview: (src: string) => void;
}) {
  const t = useT();
  const [downloading, setDownloading] = useState<string | null>(null);

  const download = async (key: string, url: string, name: string) => {
    if (downloading) return;
    setDownloading(key);
    try {
      await downloadAttachment(url, name);
    } finally {
      setDownloading(null);
    }
  };

  return (
    <div className="message-attachments">
      {attachments.map((att, i) => {
        const url = attachmentUrl(att.url ?? '', httpBase);
        const name = displayName(att.name);
        const key = `${att.id ?? ''}:${i}`;
        if (att.type === 'image') {
          return (
            <div key={key} className="attachment-image">
              <AttachmentImage
                src={url}
                alt={name}
                className="attachment-image-img"
                onClick={() => onPreview(url)}
              />
              <div className="attachment-image-footer">
                <span className="attachment-name">{name}</span>
                <button type="button" className="attachment-download-btn" onClick={() => download(key, url, name)}>
                  {t('chat.download')}
                </button>
              </div>
            </div>
          );
        }
        return (
          <div key={key} className="attachment-file-card" {...activateProps(() => void download(key, url, name))}>
            <span className="attachment-file-icon">
              <FileIcon />
            </span>
            <span className="attachment-file-info">
              <span className="attachment-name">{name}</span>
              <span className="attachment-size">{((att.size ?? 0) / 1024).toFixed(1)} KB</span>
            </span>
            {downloading === key ? <span className="spinner spinner-small" /> : <span className="attachment-download-icon">
                <DownloadIcon />
              </span>}
          </div>
        );
      })}
    </div>
  );
}
