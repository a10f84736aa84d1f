// Requested only after the recovery subscription went out (see hear_recovery.js).
window.subscriptionSent = true;
