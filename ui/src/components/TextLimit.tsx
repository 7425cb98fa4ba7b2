// Fields with a length limit say so. The field itself keeps the limit (maxLength): typing stops
// there and a paste is cut to fit, which the browser does without a word. So, under the field,
// the count shows once the text comes near the limit, and a paste that was cut says so.

import { useId, useState, type ClipboardEvent, type InputHTMLAttributes, type Ref, type TextareaHTMLAttributes } from "react";
import { grouped } from "./format";

/** The count shows from this share of the limit on. */
const NEAR = 0.9;

/**
 * Whether pasting `pasted` over the selection [start, end) of `value` runs past `max` characters
 * (UTF-16 code units, as maxLength counts them). A single-line field drops the pasted line breaks;
 * a text area keeps each as one character.
 */
export function pasteRunsOver(value: string, start: number, end: number, pasted: string, max: number, multiline: boolean): boolean {
  const text = multiline ? pasted.replace(/\r\n?/g, "\n") : pasted.replace(/[\r\n]/g, "");
  const kept = value.length - Math.abs(end - start);
  return kept + text.length > max;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

export interface TextLimit<E extends Field = Field> {
  /** Spread on the input or text area. */
  field: { maxLength: number; onPaste: (e: ClipboardEvent<E>) => void; "aria-describedby": string };
  /** The count and the cut notice, placed under the field. */
  note: React.ReactElement;
}

/**
 * The limit of one field holding `value`. `onPaste`, when given, runs first; a paste it takes
 * over (preventDefault) is not counted.
 */
export function useTextLimit<E extends Field = Field>(max: number, value: string, onPaste?: (e: ClipboardEvent<E>) => void): TextLimit<E> {
  const id = useId();
  // A cut paste: the text before it, then the text it left (null until the field changed). The
  // notice shows while the field holds what the paste left.
  const [cut, setCut] = useState<{ before: string; after: string | null } | null>(null);
  if (cut && cut.after === null && value !== cut.before) setCut({ before: cut.before, after: value });
  if (cut && cut.after !== null && value !== cut.after) setCut(null);
  const paste = (e: ClipboardEvent<E>) => {
    onPaste?.(e);
    if (e.defaultPrevented) return;
    const el = e.currentTarget;
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? start;
    const pasted = e.clipboardData.getData("text/plain");
    if (!pasteRunsOver(el.value, start, end, pasted, max, el instanceof HTMLTextAreaElement)) setCut(null);
    // A field already full keeps its text: nothing of the paste went in.
    else setCut({ before: el.value, after: el.value.length - Math.abs(end - start) >= max ? el.value : null });
  };
  const shown = cut !== null && cut.after === value;
  const near = value.length >= Math.floor(max * NEAR);
  const note = (
    <div id={id} className={near || shown ? "field-limit shown" : "field-limit"}>
      {(near || shown) && (
        <span className={value.length >= max ? "field-count full" : "field-count"}>
          {grouped(value.length)} / {grouped(max)}
        </span>
      )}
      <span role="status">{shown ? `Cut to ${grouped(max)} characters: the rest of the pasted text didn't fit.` : ""}</span>
    </div>
  );
  return { field: { maxLength: max, onPaste: paste, "aria-describedby": id }, note };
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "maxLength"> & { max: number; value: string };
type AreaProps = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "value" | "maxLength"> & {
  max: number;
  value: string;
  ref?: Ref<HTMLTextAreaElement>;
};

/** A text input with its limit's note under it. */
export function LimitedInput({ max, value, onPaste, ...rest }: InputProps) {
  const limit = useTextLimit(max, value, onPaste);
  return (
    <>
      <input {...rest} value={value} {...limit.field} />
      {limit.note}
    </>
  );
}

/** A text area with its limit's note under it. */
export function LimitedTextArea({ max, value, onPaste, ...rest }: AreaProps) {
  const limit = useTextLimit(max, value, onPaste);
  return (
    <>
      <textarea {...rest} value={value} {...limit.field} />
      {limit.note}
    </>
  );
}
