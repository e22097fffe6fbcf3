import { useState } from 'react';
import { joinClassNames } from '../../../lib/classNames';
import { previewLines, type InlinePart, type PreviewLine } from './journalRules';

/**
 * Journal text drawn line by line as React elements: nothing in it is read as HTML,
 * so a tag in a note shows as the text it is.
 */
function Inline({ parts }: { parts: InlinePart[] }) {
  return (
    <>
      {parts.map((p, i) =>
        p.kind === 'bold' ? (
          <strong key={i}>{p.text}</strong>
        ) : p.kind === 'code' ? (
          <code key={i} className="rounded bg-muted px-1 font-mono text-[0.9em]">{p.text}</code>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

function PreviewImage({ line }: { line: Extract<PreviewLine, { kind: 'image' }> }) {
  const [failed, setFailed] = useState(false);
  return (
    <figure className="my-2 flex flex-col items-center" data-preview-image="">
      {line.src && !failed && <img src={line.src} alt={line.alt} className="max-h-64 rounded border border-border" onError={() => setFailed(true)} />}
      <figcaption className="mt-1 text-xs text-muted-foreground">{line.caption}</figcaption>
    </figure>
  );
}

function Line({ line }: { line: PreviewLine }) {
  switch (line.kind) {
    case 'heading':
      return line.level === 1 ? (
        <h1 className="mb-2 mt-3 text-xl font-bold">{line.text}</h1>
      ) : line.level === 2 ? (
        <h2 className="mb-2 mt-3 border-b border-border pb-1 text-lg font-semibold">{line.text}</h2>
      ) : (
        <h3 className="mb-1 mt-3 border-b border-primary/20 pb-0.5 text-base font-semibold text-primary">{line.text}</h3>
      );
    case 'image':
      return <PreviewImage line={line} />;
    case 'bullet':
      return (
        <div className="flex gap-2 pl-2">
          <span>•</span>
          <span><Inline parts={line.parts} /></span>
        </div>
      );
    case 'quote':
      return (
        <div className="border-l-2 border-border pl-3 italic text-muted-foreground">
          <Inline parts={line.parts} />
        </div>
      );
    case 'paragraph':
      return <p className="my-0.5"><Inline parts={line.parts} /></p>;
    default:
      return <div className="h-2" />;
  }
}

export function MarkdownPreview({ content, className }: { content: string; className?: string }) {
  if (content.trim() === '') return <p className={joinClassNames('italic text-muted-foreground', className)}>暂无内容预览</p>;
  return (
    <div className={joinClassNames('text-sm leading-relaxed', className)} data-markdown-preview="">
      {previewLines(content).map((line, i) => (
        <Line key={i} line={line} />
      ))}
    </div>
  );
}
