// A frame that stops every drag event in the capture phase on its document or its window (as the
// script element's data-on says), as a page that handles them itself might, and cancels none.
// Tells the probe page when it is ready.
const on = document.currentScript.dataset.on === "window" ? window : document;
for (const type of ["dragenter", "dragover", "drop"]) {
  on.addEventListener(type, (event) => event.stopImmediatePropagation(), true);
}
parent.postMessage(`frame stopping on its ${on === window ? "window" : "document"} ready`, "*");
