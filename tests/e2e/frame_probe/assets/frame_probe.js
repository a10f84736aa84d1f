// The application's own page with a frame from one of the outside hosts the policy admits,
// which the test's server serves on loopback. The page keeps calling the shell through its
// bridge and says how many calls were answered; the frame tries to flood the bridge's channel.
// The channel lives in the bridge's own script world, so even this page's scripts do not see it.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");
const status = document.createElement("p");

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

const frame = document.createElement("iframe");
frame.src = "http://yelt-picker.localhost/flood.html";
document.body.append(frame);
note(window.webkit ? "the page's world has a channel" : "the page's world has no channel");
note("frame probe ready");
log.append(status);

let answered = 0;
(async () => {
  for (;;) {
    await bridge.invoke("plugin:app|version", {});
    answered += 1;
    status.textContent = `own calls answered: ${answered}`;
    await new Promise((done) => setTimeout(done, 200));
  }
})();
