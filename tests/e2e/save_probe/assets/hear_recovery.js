// Subscribes to the recovery event while the page is still being parsed. The shell sends the
// recovery messages that are still pending when a page has finished loading, and a page hears
// an event only once the answer to its subscription has reached it. So the subscription goes
// out first, and only then is the rest of the page requested (a parser-blocking script written
// here, which the preload scanner cannot fetch ahead): the page cannot finish loading before the
// shell has answered the subscription.
window.recoveryMessages = [];
window.__YELT_BRIDGE__.listen("yelt:original-save-recovery", (event) => {
  window.recoveryMessages.push(event.payload);
  window.dispatchEvent(new CustomEvent("original-save-recovery", { detail: event.payload }));
});
document.write('<script src="/assets/after_subscription.js"></script>');
