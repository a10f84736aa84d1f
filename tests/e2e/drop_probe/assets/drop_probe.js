// Takes drops on the left half of the window and notes what it got; leaves every other drop
// alone. Its listeners sit on the window itself, where the shell's own drop handling also
// listens, so the page's take on a drop must reach it there. Finishes the quit when asked.
const bridge = window.__YELT_BRIDGE__;

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  document.getElementById("log").append(line);
}

const inZone = (event) => event.clientX < window.innerWidth / 2;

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

bridge
  .listen("yelt:quit-requested", () => {
    note("quit requested");
    bridge.invoke("finish_quit", {});
  })
  .then(() => note("listening"));
