// The page's road to the core: commands and events of the shell's bridge, and failure texts.
import { $, toast } from "./dom.js";

// The shell defines both before the page's modules run; the page uses nothing else of it.
export const invoke = window.invoke;
export const listen = window.listen;

// The core rejects with its failure text; anything else is shown as its own text.
export function failureText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// A command whose failure the page does not show (loaders that fall back to empty copies).
export async function quiet(cmd, args) {
  try {
    return { ok: true, value: await invoke(cmd, args || {}) };
  } catch (e) {
    return { ok: false, error: failureText(e) };
  }
}

export async function act(cmd, args, errTarget = "call-error") {
  try {
    const value = await invoke(cmd, args || {});
    if (errTarget) {
      const line = $(errTarget);
      if (line) line.textContent = "";
    }
    return { ok: true, value };
  } catch (e) {
    const text = failureText(e);
    const line = errTarget ? $(errTarget) : null;
    if (line) line.textContent = text;
    else toast(text);
    return { ok: false, error: text };
  }
}
