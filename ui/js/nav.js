// Navigation between the views: each view registers what it does when shown or left.

// View name (the id after "view-") -> { show, leave }, both optional.
const views = new Map();

export function registerView(name, steps) {
  views.set(name, steps);
}

// Every other view's `leave` runs (whether it was showing or not), then the shown one's `show`.
export function showView(name) {
  for (const v of document.querySelectorAll(".view")) v.classList.toggle("active", v.id === "view-" + name);
  for (const b of document.querySelectorAll(".tabs button")) b.classList.toggle("active", b.dataset.view === name);
  for (const [other, view] of views) {
    if (other !== name && view.leave) view.leave();
  }
  const view = views.get(name);
  if (view && view.show) view.show();
}

for (const b of document.querySelectorAll(".tabs button")) {
  b.addEventListener("click", () => showView(b.dataset.view));
}
