// Every channel on its own: the piano roll's legend, one toggle per channel
// the song plays, named by its instrument in the SoundFont in use, checked
// while the channel is heard, and a Solo beside each. What is chosen is the
// result's channels heard, which the result says to the parts that depend
// on it: the picture, Play and the saved files.
import {element} from "./dom.js";
import {instrumentOf} from "./instruments.js";
import {EVERY_CHANNEL} from "./result.js";
import {COLOURS} from "./roll.js";

/**
 * The legend of a song's channels, for the channels its roll plays.
 * @param {import("./result.js").Result} result @param {PianoRoll} roll
 * @param {import("./soundfont.js").SoundFontChoice} soundFonts
 * @returns {HTMLUListElement}
 */
export function createChannelKey(result, roll, soundFonts) {
  const key = element("ul", {className: "key", ariaLabel: "Channels heard"});
  const played = roll.channels.reduce((mask, channel) => mask | 1 << channel, 0);
  /** @type {HTMLInputElement[]} */
  const boxes = [];
  for (const channel of roll.channels) {
    const box = element("input", {type: "checkbox", checked: true});
    box.dataset.channel = String(channel);
    box.addEventListener("change", () => {
      const heard = result.heardChannels();
      result.hear(box.checked ? heard | 1 << channel : heard & ~(1 << channel),
                  `${result.name}: channel ${channel} ${box.checked ? "heard" : "muted"}.`);
    });
    const solo = element("button", {type: "button", className: "solo", ariaLabel: `Solo channel ${channel}`}, "Solo");
    solo.addEventListener("click", () => {
      const alone = (result.heardChannels() & played) === 1 << channel;
      result.hear(alone ? EVERY_CHANNEL : 1 << channel,
                  alone ? `${result.name}: every channel heard.` : `${result.name}: channel ${channel} alone heard.`);
    });
    const swatch = element("span", {className: "swatch"});
    swatch.style.background = COLOURS[channel];
    const instrument = element("span", {className: "instrument"});
    const name = () => {
      const named = instrumentOf(channel, roll.programs[channel], soundFonts.current()?.presets ?? null);
      instrument.textContent = named ? `: ${named}` : "";
    };
    name();
    soundFonts.listen(name, result.signal);
    boxes.push(box);
    key.append(element("li", {}, element("label", {}, box, swatch, `channel ${channel}`, instrument), " ", solo));
  }
  result.onChannels(() => {
    for (const box of boxes) box.checked = (result.heardChannels() >> Number(box.dataset.channel) & 1) === 1;
  });
  return key;
}
