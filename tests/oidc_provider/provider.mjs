// A standard OpenID provider (the npm package oidc-provider) for the sign-in tests, served over
// HTTPS on 127.0.0.1 where the program's authority expects the Microsoft identity platform:
// /<tenant>/oauth2/v2.0/authorize and /<tenant>/oauth2/v2.0/token.
//
//   node provider.mjs <certificate.pem> <key.pem> <platform|stock>
//
// Prints one line {"port": <port>} once it listens, logs the provider's own refusals to stderr
// (codes and reasons only, never a token), and ends when its standard input closes, so a test
// that dies takes it along.
//
// "platform" is set up the way the program's configuration relies on the identity platform;
// "stock" keeps the package's own interaction policy, which knows no select_account prompt.

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';

import Provider, { interactionPolicy } from 'oidc-provider';

const [certificateFile, keyFile, mode = 'platform'] = process.argv.slice(2);
if (!certificateFile || !keyFile || !['platform', 'stock'].includes(mode)) {
  console.error('usage: node provider.mjs <certificate.pem> <key.pem> <platform|stock>');
  process.exit(2);
}

const tenant = 'contoso';
const clientId = '7d3f9a2c-5b1e-4c8d-9f60-2a4b6c8d0e1f';
const signInHost = 'https://login.microsoftonline.com';

function policy() {
  const prompts = interactionPolicy.base();
  if (mode === 'stock') {
    return prompts;
  }
  // The identity platform accepts prompt=select_account (it shows its account picker). Here the
  // prompt is known but asks for nothing: the browser session's account goes on.
  const selectAccount = new interactionPolicy.Prompt({ name: 'select_account', requestable: true });
  selectAccount.checks.clear();
  prompts.add(selectAccount, 0);
  // The identity platform asks for consent once per application and account, not on every
  // sign-in of a native client nor whenever prompt=consent is set: the consent form shows only
  // while the grant lacks a requested scope.
  const consent = prompts.get('consent');
  consent.checks.remove('native_client_prompt');
  consent.checks.remove('consent_prompt');
  return prompts;
}

const signingKey = generateKeyPairSync('rsa', { modulusLength: 2048 })
  .privateKey.export({ format: 'jwk' });

const provider = new Provider(`${signInHost}/${tenant}/v2.0`, {
  clients: [{
    // One public native client: no secret, authorisation code and refresh token grants, and the
    // loopback redirect, whose port the provider lets vary for native clients.
    client_id: clientId,
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: ['http://localhost'],
  }],
  // PKCE with S256 for every authorisation request (the package knows no other method).
  pkce: { required: () => true },
  routes: {
    authorization: `/${tenant}/oauth2/v2.0/authorize`,
    token: `/${tenant}/oauth2/v2.0/token`,
    jwks: `/${tenant}/discovery/v2.0/keys`,
    end_session: `/${tenant}/oauth2/v2.0/logout`,
  },
  // The scopes the program asks for: the configured User.Read besides the OpenID ones.
  scopes: ['openid', 'profile', 'offline_access', 'User.Read'],
  claims: { openid: ['sub'], profile: ['name', 'preferred_username'] },
  features: { claimsParameter: { enabled: true } },
  // The identity platform hands out a new refresh token with every refresh and the old one is
  // spent (the package's default for public clients, said here so that no default can undo it).
  rotateRefreshToken: () => true,
  interactions: { policy: policy() },
  cookies: { keys: [randomBytes(32).toString('hex')] },
  jwks: { keys: [signingKey] },
  ttl: { AccessToken: 3600, IdToken: 3600, Interaction: 600, Session: 3600, Grant: 3600,
         AuthorizationCode: 60, RefreshToken: 86400 },
  async findAccount(ctx, accountId) {
    return {
      accountId,
      async claims() {
        return { sub: accountId, name: accountId, preferred_username: `${accountId}@contoso.com` };
      },
    };
  },
});

if (mode === 'platform') {
  // The identity platform grants offline access (a refresh token) to the application it was
  // consented to, without a separate prompt=consent; the package follows the OpenID rule that
  // offline_access needs prompt=consent and drops it otherwise. So a request for offline_access
  // is taken as one with consent asked, and the policy above decides whether the form shows.
  const authorizePath = `/${tenant}/oauth2/v2.0/authorize`;
  provider.use(async (ctx, next) => {
    if (ctx.method === 'GET' && ctx.path === authorizePath) {
      const query = ctx.query;
      const scopes = String(query.scope ?? '').split(' ');
      const prompts = query.prompt ? String(query.prompt).split(' ') : [];
      if (scopes.includes('offline_access') && !prompts.includes('consent')) {
        ctx.query = { ...query, prompt: [...prompts, 'consent'].join(' ') };
      }
    }
    await next();
  });
}

for (const event of ['authorization.error', 'grant.error', 'server_error']) {
  provider.on(event, (ctx, error) => {
    const detail = error.error_detail ? ` (${error.error_detail})` : '';
    console.error(`provider ${event}: ${error.error ?? error.name}: ${error.error_description ?? error.message}${detail}`);
  });
}

const server = createServer(
  { cert: readFileSync(certificateFile), key: readFileSync(keyFile) },
  provider.callback(),
);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
