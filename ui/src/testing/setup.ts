import { answerKeyAgreements } from './backEndSeal';

// Test set-up for every page test file.

// happy-dom answers "" from Node.prototype's nodeName getter and defines the real one again
// on each subclass. Browsers define it once, on Node.prototype, and the preview's sanitizer
// reads it from there (an element cannot shadow that getter), so without this it sees every
// element as nameless and removes it.
const nodeName = Object.getOwnPropertyDescriptor(Node.prototype, 'nodeName')!;
Object.defineProperty(Node.prototype, 'nodeName', {
  ...nodeName,
  get(this: Node) {
    for (let p = Object.getPrototypeOf(this); p !== null && p !== Node.prototype; p = Object.getPrototypeOf(p)) {
      const own = Object.getOwnPropertyDescriptor(p, 'nodeName');
      if (own?.get) return own.get.call(this);
    }
    return nodeName.get!.call(this);
  },
});

// The back end's half of the bridge key, for every page module that loads.
answerKeyAgreements();
