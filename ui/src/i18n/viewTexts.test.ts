// What the page shows in words comes from the dictionaries (en.ts, zh.ts), also
// where both languages read the same: no text, label, placeholder, title or
// error of a view, and no text a hook or call hands to a view, is written
// into the code itself (`.tsx` and `.ts` files alike). Marks, emoji, units and
// technical strings (class names, addresses, log tags) stay in the code.
import ts from 'typescript';
import { eachNode, pagePath, pageSources, parseView } from '../test/pageSources';

/** Two letters in a row, or any Chinese character: words rather than marks. */
const WORDS = /[A-Za-z]{2}|[\u3400-\u9fff]/;
const CHINESE = /[\u3400-\u9fff]/;
/** Units shown after a figure. */
const UNITS = ['KB'];
/** Attributes a user reads (or hears). */
const SHOWN_ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt', 'label', 'backLabel'];
/** Calls whose first argument is shown to the user. */
const SHOWN_BY_CALL = /^(set\w*Error|showNotice|askConfirm)$/;

/**
 * Where a string literal ends up once it leaves ?:, ||, ?? and + (and the
 * fallback of `errorMessage`, which is what that call yields for a failure
 * without words): the last expression it is part of and what holds that.
 */
function destination(node: ts.Node): { expression: ts.Node; holder: ts.Node } {
  let n = node;
  for (;;) {
    const p = n.parent;
    const passes =
      ts.isParenthesizedExpression(p) ||
      (ts.isConditionalExpression(p) && p.condition !== n) ||
      (ts.isBinaryExpression(p) &&
        [ts.SyntaxKind.PlusToken, ts.SyntaxKind.BarBarToken, ts.SyntaxKind.QuestionQuestionToken].includes(p.operatorToken.kind)) ||
      ts.isTemplateSpan(p) ||
      ts.isTemplateExpression(p) ||
      (ts.isCallExpression(p) && p.expression.getText() === 'errorMessage' && p.arguments[1] === n);
    if (!passes) return { expression: n, holder: p };
    n = p;
  }
}

function shownAttribute(attr: ts.JsxAttribute): boolean {
  if (!SHOWN_ATTRIBUTES.includes(attr.name.getText())) return false;
  // A frame's title names the embedded page for the engine, not the user.
  const element = attr.parent.parent;
  return !(ts.isJsxOpeningLikeElement(element) && element.tagName.getText() === 'iframe');
}

/** The function a node is written in, if any. */
function enclosingFunction(node: ts.Node): ts.SignatureDeclaration | undefined {
  for (let n = node.parent; n; n = n.parent) if (ts.isFunctionLike(n)) return n;
  return undefined;
}

/**
 * A status-bar reason written as `{ text: ... }`: handed to a `set…Reason` or
 * `set…Error` call, or answered by a function that answers a `Reason`.
 */
function isReasonText(property: ts.PropertyAssignment): boolean {
  if (property.name.getText() !== 'text') return false;
  let place: ts.Node = property.parent.parent;
  while (ts.isParenthesizedExpression(place)) place = place.parent;
  if (ts.isCallExpression(place)) {
    const callee = ts.isPropertyAccessExpression(place.expression) ? place.expression.name : place.expression;
    return /^set\w*(Reason|Error)$/.test(callee.getText()) && place.arguments[0] === property.parent;
  }
  if (!ts.isReturnStatement(place) && !ts.isArrowFunction(place)) return false;
  const returns = enclosingFunction(property.parent)?.type?.getText() ?? '';
  return /^(Promise<)?Reason>?$/.test(returns);
}

function isShown(literal: ts.Node): boolean {
  const { expression, holder } = destination(literal);
  if (ts.isPropertyAssignment(holder) && holder.initializer === expression) return isReasonText(holder);
  if (ts.isJsxAttribute(holder)) return shownAttribute(holder);
  if (ts.isJsxExpression(holder)) {
    const place = holder.parent;
    if (ts.isJsxAttribute(place)) return shownAttribute(place);
    // Code samples are shown as they are.
    return (ts.isJsxElement(place) && place.openingElement.tagName.getText() !== 'code') || ts.isJsxFragment(place);
  }
  if (!ts.isCallExpression(holder) || holder.arguments[0] !== expression) return false;
  // `latest.current.setLinkError(...)` shows its text as `setLinkError(...)` does.
  const callee = ts.isPropertyAccessExpression(holder.expression) ? holder.expression.name : holder.expression;
  return SHOWN_BY_CALL.test(callee.getText());
}

/**
 * Words the page sends to the assistant exactly as they are, whatever the
 * page language (the Today chips' messages, the attachment lines before a
 * message's text): part of what is sent, never shown by the page itself.
 */
const SENT_AS_THEY_ARE = [
  '今天天气怎么样？',
  '帮我看看今天有什么重要新闻',
  '帮我查看最近的邮件',
  '帮我设一个提醒',
  '帮我搜索一下',
  '帮我规划一下明天的安排',
  '[用户发送了图片: ',
  '[用户发送了文件: ',
];

/**
 * The gateway link's own failure words: the status bar shows them as the link
 * reports them, in either language, the same words its refusals carry to the
 * logs and to the bridge's status frames.
 */
const REPORTED_AS_THEY_ARE = ['Gateway connect failed'];

/** "file:line text" for every text written into a page file (views, hooks and calls). */
function viewTexts(): string[] {
  return pageSources().filter((path) => !/i18n\/(en|zh)\.ts$/.test(path)).flatMap((path) => {
    const file = parseView(path);
    const found: string[] = [];
    const report = (n: ts.Node, text: string) =>
      found.push(`${pagePath(path)}:${file.getLineAndCharacterOfPosition(n.getStart()).line + 1} ${JSON.stringify(text)}`);
    eachNode(file, (n) => {
      if (ts.isJsxText(n)) {
        const text = n.getText().trim();
        if (WORDS.test(text) && !UNITS.includes(text)) report(n, text);
      } else if (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n) || ts.isTemplateLiteralToken(n)) {
        if (ts.isImportDeclaration(n.parent) || ts.isExportDeclaration(n.parent)) return;
        if (SENT_AS_THEY_ARE.includes(n.text) || REPORTED_AS_THEY_ARE.includes(n.text)) return;
        if (CHINESE.test(n.text) || (WORDS.test(n.text) && isShown(n))) report(n, n.text);
      }
    });
    return found;
  });
}

test('views take their texts from the dictionaries', () => {
  expect(viewTexts()).toEqual([]);
});
