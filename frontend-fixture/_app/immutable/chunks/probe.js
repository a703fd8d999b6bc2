export function markExternal() {
  if (window.__probe) window.__probe.external = true;
}
