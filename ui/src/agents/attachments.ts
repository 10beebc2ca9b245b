// Attachments sent to a gateway as lines before the chat message.

export interface AgentAttachment {
  name: string;
  size: number;
  mimeType: string;
  url: string;
}

export function messageWithAttachments(text: string, attachments: AgentAttachment[] | undefined, urlPrefix = ''): string {
  if (!attachments || attachments.length === 0) return text;
  const blocks = attachments.map((a) => {
    const kb = (a.size / 1024).toFixed(1);
    const url = urlPrefix + a.url;
    if (typeof a.mimeType === 'string' && a.mimeType.startsWith('image/'))
      return `[用户发送了图片: ${a.name} (${kb}KB)]\n${url}`;
    return `[用户发送了文件: ${a.name} (${kb}KB, ${a.mimeType})]\n${url}`;
  });
  return blocks.join('\n') + '\n\n' + text;
}
