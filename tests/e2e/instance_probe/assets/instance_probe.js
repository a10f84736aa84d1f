// Shows what this origin's localStorage held when the page loaded, stores a value the test
// names in the address's query when nothing is stored, keeps showing what is stored now, and
// finishes the quit when the shell asks.
const bridge = window.__YELT_BRIDGE__;
const key = "instance-probe";

function line(text) {
  const node = document.createElement("p");
  node.textContent = text;
  document.getElementById("root").append(node);
  return node;
}

const stored = localStorage.getItem(key);
line(`stored ${stored ?? "none"}`);
if (stored === null) {
  localStorage.setItem(key, `value-${Date.now()}`);
  line(`wrote ${localStorage.getItem(key)}`);
}
const now = line("");
const show = () => {
  now.textContent = `now ${localStorage.getItem(key) ?? "none"}`;
};
show();
setInterval(show, 250);

bridge.listen("yelt:quit-requested", () => bridge.invoke("finish_quit", {})).then(() => line("listening"));
