// Keeps the web process busy before the page has anything to paint, so that what the window
// shows meanwhile is the shell's own background and not a frame of the page.
const until = Date.now() + 4000;
while (Date.now() < until) {
  // waiting on purpose
}
