// The order list shows new orders by itself: it reloads every 15 seconds
// while nobody is typing in its filters.
"use strict";
setInterval(function () {
  const active = document.activeElement;
  if (active && active.closest && active.closest("form")) return;
  window.location.reload();
}, 15000);
