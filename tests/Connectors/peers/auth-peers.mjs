// An OAuth authorization server (oidc-provider) and an MCP server that wants its tokens,
// both on 127.0.0.1 at ports the system picks. Prints TOVIK_MCP=<url>, TOVIK_ISSUER=<url>
// and TOVIK_READY on standard error. AT_TTL sets the access-token lifetime in seconds;
// UNSAFE_AUTH=1 makes the server's metadata name a sign-in page on another host over http.
import http from "node:http";
import { randomUUID } from "node:crypto";
import Provider, { errors } from "oidc-provider";
import { createRemoteJWKSet, jwtVerify } from "jose";
import { z } from "zod";
import { createMcpExpressApp } from "@modelcontextprotocol/sdk/server/express.js";
import { requireBearerAuth } from "@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js";
import { InvalidTokenError } from "@modelcontextprotocol/sdk/server/auth/errors.js";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const listen = (server) => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));

const mcpHTTP = http.createServer();
const issuerHTTP = http.createServer();
const mcpPort = await listen(mcpHTTP);
const issuerPort = await listen(issuerHTTP);
const RESOURCE = `http://127.0.0.1:${mcpPort}/mcp`;
const ISSUER = `http://127.0.0.1:${issuerPort}`;
const TTL = Number(process.env.AT_TTL ?? 3600);

const provider = new Provider(ISSUER, {
  features: {
    devInteractions: { enabled: false },
    registration: { enabled: true },
    revocation: { enabled: true },
    resourceIndicators: {
      enabled: true,
      defaultResource: (ctx, client, oneOf) => oneOf ?? RESOURCE,
      useGrantedResource: () => true,
      getResourceServerInfo: (ctx, indicator) => {
        if (indicator !== RESOURCE) throw new errors.InvalidTarget();
        return { scope: "mcp", audience: RESOURCE, accessTokenFormat: "jwt", accessTokenTTL: TTL };
      },
    },
  },
  scopes: ["openid", "offline_access", "mcp"],
  clientDefaults: {
    grant_types: ["authorization_code", "refresh_token"],
    response_types: ["code"],
    token_endpoint_auth_method: "none",
  },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed("refresh_token"),
  findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub }) }),
  cookies: { keys: ["tovik-connectors-test-key"] },
});

// Signs the test user in and consents at once, so a cookie-keeping client can run the flow.
provider.use(async (ctx, next) => {
  if (ctx.method === "GET" && ctx.path === "/auth" && !ctx.query.scope) {
    ctx.query = { ...ctx.query, scope: "mcp" };
  }
  if (ctx.path.startsWith("/interaction/")) {
    const details = await provider.interactionDetails(ctx.req, ctx.res);
    const { params } = details;
    const grant = new provider.Grant({ accountId: "test-user", clientId: params.client_id });
    grant.addOIDCScope(params.scope ?? "mcp");
    if (params.resource) grant.addResourceScope(params.resource, params.scope ?? "mcp");
    const grantId = await grant.save();
    ctx.redirect(await provider.interactionResult(ctx.req, ctx.res,
      { login: { accountId: "test-user" }, consent: { grantId } }, { mergeWithLastSubmission: false }));
    return;
  }
  await next();
});
provider.use(async (ctx, next) => {
  await next();
  if (process.env.UNSAFE_AUTH && ctx.path.startsWith("/.well-known/") && ctx.body && typeof ctx.body === "object") {
    ctx.body = { ...ctx.body, authorization_endpoint: "http://sign-in.example/auth" };
  }
});
issuerHTTP.on("request", provider.callback());

const jwks = createRemoteJWKSet(new URL(`${ISSUER}/jwks`));
const verifier = {
  async verifyAccessToken(token) {
    try {
      const { payload } = await jwtVerify(token, jwks, { issuer: ISSUER, audience: RESOURCE });
      return { token, clientId: payload.client_id, scopes: String(payload.scope ?? "").split(" "), expiresAt: payload.exp };
    } catch (error) {
      throw new InvalidTokenError(error.message);
    }
  },
};

const app = createMcpExpressApp();
const metadata = { resource: RESOURCE, authorization_servers: [ISSUER], scopes_supported: ["mcp"], bearer_methods_supported: ["header"] };
app.get("/.well-known/oauth-protected-resource/mcp", (req, res) => res.json(metadata));
app.get("/.well-known/oauth-protected-resource", (req, res) => res.json(metadata));

const sessions = new Map();
const resourceMetadataUrl = `http://127.0.0.1:${mcpPort}/.well-known/oauth-protected-resource/mcp`;
app.all("/mcp", requireBearerAuth({ verifier, resourceMetadataUrl }), async (req, res) => {
  const id = req.headers["mcp-session-id"];
  let transport = id ? sessions.get(id) : undefined;
  if (id && !transport) {
    res.status(404).json({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null });
    return;
  }
  if (!transport) {
    const server = new McpServer({ name: "auth-peer", version: "1.0.0" });
    server.registerTool("whoami", { description: "Who is calling.", inputSchema: { note: z.string().optional() } },
      async (args, extra) => ({ content: [{ type: "text", text: `client ${extra.authInfo?.clientId}` }] }));
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: randomUUID,
      enableJsonResponse: true,
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    await server.connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});
mcpHTTP.on("request", app);

process.stderr.write(`TOVIK_MCP=${RESOURCE}\nTOVIK_ISSUER=${ISSUER}\nTOVIK_READY\n`);
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
