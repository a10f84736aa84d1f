// Reports the colour scheme the page is offered, finishes the quit when the shell asks, and opens
// a trusted https link through the shell's link guard (the test's stand-in browser takes it).
const bridge = window.__YELT_BRIDGE__;

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  document.getElementById("root").append(line);
}

const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
note(`colour scheme ${dark ? "dark" : "light"}`);

bridge
  .listen("yelt:quit-requested", () => {
    note("quit requested");
    bridge.invoke("finish_quit", {});
  })
  .then(() => {
    note("listening");
    return bridge.invoke("open_external_url", { url: "https://www.yelt.io/start-probe" });
  })
  .then(
    () => note("link opened"),
    (error) => note(`link failed: ${error}`),
  );
