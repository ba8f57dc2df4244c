// The page changes in place: a node that is already there keeps its
// identity and has its text or attributes set only where they differ, so
// that a selection or a focused control survives the refresh every second.
// A part builds what it shows anew, as it did for a redraw, and patches
// the page with it.
"use strict";

const patched = {replaced: 0};    // nodes swapped out or taken away, all told

// Attributes the page sets on a live node itself, which what is built anew
// does not carry.
function keptAttribute(name) { return name === "data-born"; }

function patchNode(old, fresh) {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
    old.replaceWith(fresh);
    patched.replaced++;
    return fresh;
  }
  if (old.nodeType !== Node.ELEMENT_NODE) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return old;
  }
  for (const a of [...old.attributes]) {
    if (!fresh.hasAttribute(a.name) && !keptAttribute(a.name)) old.removeAttribute(a.name);
  }
  for (const a of fresh.attributes) {
    if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  }
  patchChildren(old, [...fresh.childNodes]);
  return old;
}

// `parent`'s children become `fresh`, node by node in order.
function patchChildren(parent, fresh) {
  const old = [...parent.childNodes];
  fresh.forEach((f, i) => {
    if (i < old.length) patchNode(old[i], f); else parent.appendChild(f);
  });
  for (const o of old.slice(fresh.length)) {
    o.remove();
    patched.replaced++;
  }
}

// Keyed children (rows, cards): a node whose key is there already is
// patched in place, whatever moved around it; `born` marks those made now.
function patchKeyed(parent, fresh, key, born) {
  const byKey = new Map([...parent.children].map((c) => [c.getAttribute(key), c]));
  let previous = null;
  for (const f of fresh) {
    let node = byKey.get(f.getAttribute(key));
    byKey.delete(f.getAttribute(key));
    if (node) {
      node = patchNode(node, f);
    } else {
      node = f;
      node.setAttribute("data-born", String(born));
    }
    const place = previous ? previous.nextSibling : parent.firstChild;
    if (node !== place) parent.insertBefore(node, place);
    previous = node;
  }
  for (const gone of byKey.values()) {
    gone.remove();
    patched.replaced++;
  }
}
