// Takes drops on the left half of the window and notes what it got; leaves every other drop
// alone. Its listeners sit on the window itself, where the shell's own drop handling also
// listens, so the page's take on a drop must reach it there. On the right half: a file input and
// a text field note what they took, and over two areas the page stops every drag event in the
// capture phase without cancelling it, on the document and on the window. Notes what its frames
// report, and finishes the quit when asked.
const bridge = window.__YELT_BRIDGE__;

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  document.getElementById("log").append(line);
}

const inZone = (event) => event.clientX < window.innerWidth / 2;
const inside = (event, id) =>
  event.target instanceof Node && document.getElementById(id).contains(event.target);

for (const type of ["dragenter", "dragover", "drop"]) {
  document.addEventListener(
    type,
    (event) => {
      if (inside(event, "stop-document")) {
        event.stopPropagation();
      }
    },
    true,
  );
  window.addEventListener(
    type,
    (event) => {
      if (inside(event, "stop-window")) {
        event.stopImmediatePropagation();
      }
    },
    true,
  );
}

window.addEventListener("dragover", (event) => {
  // Cancelled and nothing more, as most pages take a drop: the drop effect is left as it is.
  if (inZone(event)) {
    event.preventDefault();
  }
});
window.addEventListener("drop", (event) => {
  if (inZone(event)) {
    event.preventDefault();
    note(`dropped ${event.dataTransfer.getData("text/uri-list").trim()}`);
  }
});

const file = document.getElementById("file");
file.addEventListener("change", () => note(`file input took ${file.files[0]?.name}`));
const text = document.getElementById("text");
text.addEventListener("input", () => note(`text field took ${text.value.trim()}`));
window.addEventListener("message", (event) => note(String(event.data)));

bridge
  .listen("yelt:quit-requested", () => {
    note("quit requested");
    bridge.invoke("finish_quit", {});
  })
  .then(() => note("listening"));
