// A view's look is in the style sheets (styles/ and the feature folders): an
// inline `style` holds only what is known at run time (a size or a picture
// from the props, a position, a colour chosen per item), and only those
// properties.
import ts from 'typescript';
import { eachNode, pagePath, pageSources, parseView } from '../test/pageSources';

/** "file: property, ..." for every `style` attribute of the views. */
function inlineStyles(): string[] {
  return pageSources(undefined, true).flatMap((path) => {
    const found: string[] = [];
    eachNode(parseView(path), (n) => {
      if (!ts.isJsxAttribute(n) || n.name.getText() !== 'style') return;
      const value = n.initializer && ts.isJsxExpression(n.initializer) ? n.initializer.expression : undefined;
      const names =
        value && ts.isObjectLiteralExpression(value)
          ? value.properties.map((p) => p.name?.getText() ?? p.getText()).join(', ')
          : `(${value?.getText() ?? ''})`;
      found.push(`${pagePath(path)}: ${names}`);
    });
    return found;
  });
}

test('inline styles hold only values known at run time', () => {
  expect(inlineStyles().sort()).toEqual([
    'chat/CodeBlock.tsx: color',
    'chat/MessageList.tsx: left, top',
    'shared/AssistantAvatar.tsx: width, height, backgroundImage',
    'skills/SkillCard.tsx: color',
    'skills/SkillDetailPanel.tsx: color',
    'update/UpdateModal.tsx: width',
  ]);
});
