// The page's own handles on the document's members, taken when the script starts, before
// the document holds anything a note put there. An element named after a member of
// `document` (`<img name="dispatchEvent">`, `<form name="activeElement">`) shadows that
// member for every later lookup; the preview's sanitizer removes such names, and the page
// does not depend on that alone.

const doc = document;

/** A member's own definition, from the document's prototype chain (never from the document). */
function member(name: string): PropertyDescriptor {
  for (let p: object | null = Object.getPrototypeOf(doc); p !== null; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, name);
    if (d) return d;
  }
  throw new Error(`document has no member ${name}`);
}

const method = (name: string) => member(name).value as Function;
const getter = <T>(name: string) => {
  const get = member(name).get!;
  return () => get.call(doc) as T;
};
const dispatchEvent = method('dispatchEvent');
const addEventListener = method('addEventListener');
const removeEventListener = method('removeEventListener');
const createElement = method('createElement');
const createDocumentFragment = method('createDocumentFragment');
const getElementById = method('getElementById');
const implementation = getter<DOMImplementation>('implementation')();
const activeElement = getter<Element | null>('activeElement');
const body = getter<HTMLElement | null>('body');

export const dom = {
  /** The document's root element (the page sets its theme and platform attributes there). */
  root: doc.documentElement,
  dispatch: (event: Event): boolean => dispatchEvent.call(doc, event) as boolean,
  listen: (type: string, fn: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void =>
    addEventListener.call(doc, type, fn, options),
  unlisten: (type: string, fn: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions): void =>
    removeEventListener.call(doc, type, fn, options),
  createElement: <K extends keyof HTMLElementTagNameMap>(tag: K): HTMLElementTagNameMap[K] =>
    createElement.call(doc, tag) as HTMLElementTagNameMap[K],
  createFragment: (): DocumentFragment => createDocumentFragment.call(doc) as DocumentFragment,
  byId: (id: string): HTMLElement | null => getElementById.call(doc, id) as HTMLElement | null,
  /** A new, empty document outside the page. */
  newDocument: (): Document => implementation.createHTMLDocument(''),
  activeElement,
  body,
};
