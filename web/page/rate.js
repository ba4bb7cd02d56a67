// The page's rate, in ticks a second, for Play, the MIDI and WAV files and
// the table's seconds: the input's value within the limits it gives
// (qmarch-midi's own), kept for the next visit where the browser lets the
// page keep it. A new rate is said once; each part that depends on it
// listens.
import {createChanges} from "./dom.js";

const KEPT_AS = "qmarch-rate";

/**
 * @typedef {object} Rate
 * @property {() => number} ticksPerSecond
 * @property {(listener: () => void, signal?: AbortSignal) => void} listen  for each new rate
 */

/** @param {HTMLInputElement} input @returns {Rate} */
export function createRate(input) {
  const changes = createChanges();
  /** @param {number} n */
  const valid = (n) => Number.isInteger(n) && n >= Number(input.min) && n <= Number(input.max);
  let ticksPerSecond = input.valueAsNumber;
  try {
    const kept = Number(localStorage.getItem(KEPT_AS));
    if (valid(kept)) ticksPerSecond = input.valueAsNumber = kept;
  } catch (e) {
    // A page from file:// may have no storage; it starts at the default each time.
  }
  input.addEventListener("change", () => {
    if (!valid(input.valueAsNumber)) return;
    ticksPerSecond = input.valueAsNumber;
    try {
      localStorage.setItem(KEPT_AS, String(ticksPerSecond));
    } catch (e) {
      // kept for this visit only
    }
    changes.say();
  });
  return {ticksPerSecond: () => ticksPerSecond, listen: changes.listen};
}
