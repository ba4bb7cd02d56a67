// How the page plays a song and saves it as sound: how many times through
// ("Loops", as qmarch-midi's -l takes it), a fade into the pass after the
// last, Play's "Loop for ever", and the SoundFont's reverb and chorus. A
// value out of range is refused, saying so, and the one before stays in
// use. A change is said once; each part that depends on it listens.
import {createChanges, say} from "./dom.js";

/**
 * @typedef {object} SoundOptions
 * @property {() => number} loops  passes of the song, for Play and the saved files
 * @property {() => number} fadeSeconds  the fade after the last pass
 * @property {() => boolean} forever  Play loops until it is stopped
 * @property {() => boolean} effects  the SoundFont's reverb and chorus
 * @property {(listener: () => void, signal?: AbortSignal) => void} listen  for each change
 */

/**
 * @param {{loops: HTMLInputElement, fade: HTMLInputElement, forever: HTMLInputElement,
 *   effects: HTMLInputElement, trouble: HTMLElement}} controls
 * @returns {SoundOptions}
 */
export function createSoundOptions({loops, fade, forever, effects, trouble}) {
  const changes = createChanges();
  let passes = loops.valueAsNumber, fadeSeconds = fade.valueAsNumber;

  /**
   * A number input's value, if within its limits, else its last one,
   * saying why.
   * @param {HTMLInputElement} input @param {number} was @param {string} what @param {boolean} whole
   */
  function take(input, was, what, whole) {
    const n = input.valueAsNumber, min = Number(input.min), max = Number(input.max);
    if (Number.isFinite(n) && n >= min && n <= max && (!whole || Number.isInteger(n))) {
      trouble.hidden = true;
      return n;
    }
    trouble.textContent = `${what} must be ${whole ? "a whole number" : "a number"} from ${min} to ${max}: ` +
                          `${input.value === "" ? "nothing" : `"${input.value}"`} was given, so ${was} is kept.`;
    trouble.hidden = false;
    say(trouble.textContent);
    input.valueAsNumber = was;
    return was;
  }

  loops.addEventListener("change", () => {
    const was = passes;
    passes = take(loops, was, "Loops", true);
    if (passes !== was) changes.say();
  });
  fade.addEventListener("change", () => {
    const was = fadeSeconds;
    fadeSeconds = take(fade, was, "Fade", false);
    if (fadeSeconds !== was) changes.say();
  });
  forever.addEventListener("change", () => changes.say());
  effects.addEventListener("change", () => changes.say());
  return {
    loops: () => passes,
    fadeSeconds: () => fadeSeconds,
    forever: () => forever.checked,
    effects: () => effects.checked,
    listen: changes.listen,
  };
}
