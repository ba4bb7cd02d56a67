// Every channel on its own: the piano roll's legend, one toggle per channel
// the song plays, checked while the channel is heard, and a Solo beside each.
// What is chosen applies at once to the song playing, to its picture (a
// channel not heard is faint) and to its MIDI file.
import {element, say} from "./dom.js";
import {COLOURS, paintRoll} from "./roll.js";
import {forgetWav} from "./recording.js";
import {remakeMidi} from "./saving.js";
import {EVERY_CHANNEL} from "./view.js";

/** @typedef {import("./view.js").View} View */

/**
 * The legend of a song's channels, for the channels its roll plays.
 * @param {View} view @param {PianoRoll} roll @param {import("./result.js").PageWork} work
 * @returns {HTMLUListElement}
 */
export function createChannelKey(view, roll, work) {
  const key = element("ul", {className: "key", ariaLabel: "Channels heard"});
  for (const channel of roll.channels) {
    const box = element("input", {type: "checkbox", checked: true});
    box.dataset.channel = String(channel);
    box.addEventListener("change", () =>
      hear(view, box.checked ? view.heardChannels | 1 << channel : view.heardChannels & ~(1 << channel), work,
           `${view.name}: channel ${channel} ${box.checked ? "heard" : "muted"}.`));
    const solo = element("button", {type: "button", className: "solo", ariaLabel: `Solo channel ${channel}`}, "Solo");
    solo.addEventListener("click", () => {
      const alone = (view.heardChannels & used(roll)) === 1 << channel;
      hear(view, alone ? EVERY_CHANNEL : 1 << channel, work,
           alone ? `${view.name}: every channel heard.` : `${view.name}: channel ${channel} alone heard.`);
    });
    const swatch = element("span", {className: "swatch"});
    swatch.style.background = COLOURS[channel];
    key.append(element("li", {}, element("label", {}, box, swatch, `channel ${channel}`), " ", solo));
  }
  return key;
}

/**
 * The channels a roll plays, bit N for channel N.
 * @param {PianoRoll} roll
 */
const used = (roll) => roll.channels.reduce((mask, channel) => mask | 1 << channel, 0);

/**
 * Hears the channels of `channels`, and says so.
 * @param {View} view @param {number} channels @param {import("./result.js").PageWork} work @param {string} said
 */
function hear(view, channels, work, said) {
  view.heardChannels = channels;
  for (const box of view.section.querySelectorAll("input[data-channel]")) {
    const input = /** @type {HTMLInputElement} */ (box);
    input.checked = (channels >> Number(input.dataset.channel) & 1) === 1;
  }
  if (view.painted) paintRoll(view.painted.canvas, view.painted.roll, channels);
  work.player.setHeard(view);
  remakeMidi(view, work);
  forgetWav(view, work);
  say(said);
}

