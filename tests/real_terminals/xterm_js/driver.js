// Drives xterm.js in Debian's Chromium for the real-terminal tests, with
// puppeteer-core. Started with the node_modules folder, the Chromium binary,
// the page's URL, a fresh profile folder and the descriptor to answer on;
// says {"ok": true, "ready": true} there once the page's terminal is
// connected, then takes one JSON command a line on standard input and
// answers each with one JSON line (Chromium's own log goes to standard
// output and error):
//   {"do": "down", "key": "ArrowRight"}  press and hold a key: it repeats as
//                                        a browser repeats a held key, keydown
//                                        events marked `repeat`, 25 a second
//                                        after 500 ms
//   {"do": "up", "key": "ArrowRight"}    let go of it
//   {"do": "press", "key": "c", "modifiers": ["Control"]}
//   {"do": "screen"}                     the screen from xterm.js's buffer
//   {"do": "picture", "path": "FILE"}    a PNG of the terminal (with "columns"
//                                        and "rows": of its top left cells)
//   {"do": "close"}
"use strict";
const fs = require("fs");
const path = require("path");
const readline = require("readline");

const [modules, chromium, url, profile, answers] = process.argv.slice(2);
const answer = (value) => fs.writeSync(Number(answers), JSON.stringify(value) + "\n");
const puppeteer = require(path.join(modules, "puppeteer-core"));

const REPEAT_DELAY_MS = 500;
const REPEAT_INTERVAL_MS = 40;

async function start() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-breakpad",
    `--user-data-dir=${profile}`,
    "--window-size=800,600",
  ];
  // Chromium's sandbox cannot run as root; as anyone else it stays on.
  if (process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: chromium,
    ignoreDefaultArgs: true,
    args,
    pipe: true,
    headless: true,
    dumpio: true,
  });
  const page = await browser.newPage();
  // The page's own messages and errors, for the test's log.
  page.on("console", (message) => console.error(`page: ${message.text()}`));
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  await page.goto(url);
  await page.waitForFunction("window.terminalReady === true", { timeout: 20000 });
  return { browser, page };
}

async function main() {
  let browser, page;
  try {
    ({ browser, page } = await start());
  } catch (error) {
    answer({ ok: false, error: `Chromium with xterm.js did not start: ${error.message.split("\n")[0]}` });
    process.exit(1);
  }
  answer({ ok: true, ready: true });
  const held = new Map(); // key -> its repeat timer
  const stopRepeats = () => {
    for (const [key, timer] of held) {
      clearTimeout(timer);
      clearInterval(timer);
      held.set(key, null);
    }
  };
  const commands = {
    async down({ key }) {
      stopRepeats(); // a new key ends the repeats of the one held before
      await page.keyboard.down(key);
      held.set(key, setTimeout(() => {
        // The key is still down for puppeteer: each further down is a repeat.
        held.set(key, setInterval(() => page.keyboard.down(key).catch(() => {}), REPEAT_INTERVAL_MS));
      }, REPEAT_DELAY_MS));
    },
    async up({ key }) {
      const timer = held.get(key);
      clearTimeout(timer);
      clearInterval(timer);
      held.delete(key);
      await page.keyboard.up(key);
    },
    async press({ key, modifiers = [] }) {
      stopRepeats();
      for (const modifier of modifiers) await page.keyboard.down(modifier);
      await page.keyboard.press(key);
      for (const modifier of modifiers.reverse()) await page.keyboard.up(modifier);
    },
    async screen() {
      return { screen: await page.evaluate("window.readScreen()") };
    },
    async picture({ path: file, columns, rows, margin = 0 }) {
      const element = await page.$("#terminal");
      if (!columns) {
        await element.screenshot({ path: file });
        return;
      }
      // The top left `columns` x `rows` cells, and `margin` pixels around.
      const clip = await page.evaluate(
        ({ columns, rows, margin }) => {
          const screen = document.querySelector(".xterm-screen").getBoundingClientRect();
          const width = screen.width / term.cols, height = screen.height / term.rows;
          return { x: screen.x - margin, y: screen.y - margin,
                   width: columns * width + 2 * margin, height: rows * height + 2 * margin };
        },
        { columns, rows, margin });
      await page.screenshot({ path: file, clip });
    },
    async close() {
      await browser.close();
    },
  };
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const command = JSON.parse(line);
    try {
      const result = await commands[command.do](command);
      answer({ ok: true, ...result });
      if (command.do === "close") process.exit(0);
    } catch (error) {
      answer({ ok: false, error: error.message.split("\n")[0] });
    }
  }
  await browser.close();
}

main();
