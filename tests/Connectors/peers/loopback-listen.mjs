// Preloaded with --import: every server of the process listens on 127.0.0.1 only, and
// the port it got is printed as "TOVIK_PORT=<port>" on standard error.
import http from "node:http";

const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  if ((typeof args[0] === "number" || typeof args[0] === "string") && typeof args[1] !== "string") {
    args.splice(1, 0, "127.0.0.1");
  }
  this.once("listening", () => process.stderr.write(`TOVIK_PORT=${this.address().port}\n`));
  return listen.apply(this, args);
};
