// Preloaded with --import: every server of the process listens on 127.0.0.1 only, and
// the port it got is printed as "TOVIK_PORT=<port>" on standard error. Each tool call the
// server is sent is printed, as the body arrives, as "TOVIK_CALL_<n>=<tool>" (counting from
// 1), so a test can act once the server has a call.
import http from "node:http";

const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  if ((typeof args[0] === "number" || typeof args[0] === "string") && typeof args[1] !== "string") {
    args.splice(1, 0, "127.0.0.1");
  }
  this.once("listening", () => process.stderr.write(`TOVIK_PORT=${this.address().port}\n`));
  return listen.apply(this, args);
};

// Watches the body as the parser hands it over, without reading it for the server.
const push = http.IncomingMessage.prototype.push;
let calls = 0;
http.IncomingMessage.prototype.push = function (chunk, ...rest) {
  if (chunk && this.method === "POST") {
    const text = chunk.toString();
    const name = /"name"\s*:\s*"([^"]*)"/.exec(text);
    if (/"method"\s*:\s*"tools\/call"/.test(text) && name) process.stderr.write(`TOVIK_CALL_${++calls}=${name[1]}\n`);
  }
  return push.call(this, chunk, ...rest);
};
