/*
 * Signs users in for one known client, through the authorization code flow with PKCE or the device
 * flow. In the first, `authorize` either issues a code at once or parks the checked request in
 * `pending_` under a random challenge, which `consent` takes out again when the person decides. In
 * the second, `deviceAuthorization` hands out a device code and a user code, and the person
 * settles the user code through `verify`. Both flows end at `token`, where the client trades its
 * code or polls. Codes, devices and tokens are kept by the TokenStore, shared by all handlers.
 */
#include "sim/oauth/oauth_server.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/url_encoding.h"
#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The comparison is exact and case-sensitive. Callers refuse the whole request on one unknown
// scope instead of dropping it.
bool known(const std::string& scope) {
  return std::any_of(std::begin(kKnownScopes), std::end(kKnownScopes), [&](const char* s) { return scope == s; });
}

// The status comes from the error itself, so an unknown client can answer 401. The answer must not
// be cached, or a polling client could be given an old error again.
HttpResponse oauthError(const OAuthError& e) {
  nlohmann::json body = {{"error", e.error}, {"error_description", e.description}};
  HttpResponse r = HttpResponse::json(e.status, body.dump());
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse tokenAnswer(const TokenGrant& g) {
  nlohmann::json body = {{"access_token", g.access_token}, {"token_type", "bearer"}, {"expires_in", g.expires_in},
                         {"scope", g.scope}};
  // Left out when there is none, so a client can test for the member and never stores an empty
  // token.
  if (!g.refresh_token.empty()) body["refresh_token"] = g.refresh_token;
  HttpResponse r = HttpResponse::json(200, body.dump());
  r.set("Cache-Control", "no-store");
  r.set("Pragma", "no-cache");
  return r;
}

// Compares the media type without parameters or case, so `Application/X-WWW-Form-Urlencoded;
// charset=UTF-8` is accepted.
bool isForm(const HttpRequest& req) {
  std::string ct = req.header("content-type");
  ct = ct.substr(0, ct.find(';'));
  // Taking the character as unsigned matters: tolower has undefined behavior for negative values,
  // which a plain char can hold for bytes above 127.
  std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return std::tolower(c); });
  return ct == "application/x-www-form-urlencoded";
}

std::string withQuery(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = uri;
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : params) {
    out += sep;
    out += queryEscape(k) + "=" + queryEscape(v);
    sep = '&';
  }
  return out;
}

// Escapes the title but inserts the body as markup, so callers must escape each value they put
// into it. The doubled braces in the style block are how fmt writes a literal brace.
std::string page(const std::string& title, const std::string& body) {
  return fmt::format(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{0}</title>
<style>
body{{font-family:system-ui,sans-serif;max-width:34em;margin:3em auto;padding:0 1em;color:#222}}
h1{{font-size:1.4em}} fieldset{{border:1px solid #ccc;margin:1em 0}} .notice{{padding:.6em;background:#f3f3f3}}
button{{font-size:1em;padding:.4em 1.2em;margin-right:.6em}} code{{font-size:1.1em}}
</style></head><body>
<h1>{0}</h1>
{1}
</body></html>
)",
                     htmlEscape(title), body);
}

// The form controls shared by both consent pages: who signs in, which scopes.
std::string identityAndScopes(const UserDirectory& users, const User* preselected,
                              const std::vector<std::string>& scopes) {
  // `preselected` may be null, in which case the browser picks the initial option. The option
  // value is the email, which `consent` and `verify` use to look the user up again.
  std::string out = "<p><label>Sign in as <select name=\"user\">";
  for (const auto& u : users.all()) {
    if (!u.active) continue;
    out += fmt::format("<option value=\"{0}\"{1}>{0}{2}</option>", htmlEscape(u.email),
                       preselected && preselected->id == u.id ? " selected" : "", u.is_admin ? " (administrator)" : "");
  }
  out += "</select></label></p>\n<fieldset><legend>Permissions</legend>\n";
  for (const auto& s : scopes) {
    // Only this checkbox has a name and can be changed, so it is the only scope the form sends
    // back. The others are shown ticked and disabled, which browsers do not submit, and are
    // granted by grantedScopes without appearing in the form.
    if (s == kOptionalScope) {
      // Spending changes stay off unless the person ticks them.
      out += fmt::format("<label><input type=\"checkbox\" name=\"scope\" value=\"{0}\"> {0}: change spending limits</label><br>\n",
                         htmlEscape(s));
    } else {
      out += fmt::format("<label><input type=\"checkbox\" checked disabled> {}</label><br>\n", htmlEscape(s));
    }
  }
  out += "</fieldset>\n";
  return out;
}

// The scopes granted: every requested one except the optional scope, which
// only a ticked box grants.
std::vector<std::string> grantedScopes(const std::vector<std::string>& requested, const Form& form) {
  // Walks the requested scopes and not the submitted ones, so a form that names an extra scope
  // cannot add it to the grant.
  std::vector<std::string> out;
  for (const auto& s : requested) {
    if (s == kOptionalScope) {
      bool ticked = std::any_of(form.begin(), form.end(), [&](const auto& kv) { return kv.first == "scope" && kv.second == s; });
      if (!ticked) continue;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool isLoopbackRedirect(const std::string& uri) {
  for (const char* prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    std::string_view p(prefix);
    if (!uri.starts_with(p)) continue;
    std::string_view rest = std::string_view(uri).substr(p.size());
    if (rest.empty() || rest[0] == '/') return true;
    if (rest[0] != ':') return false;
    // The port ends at the first slash, question mark or hash. For `:8080/cb` the end is 5, and
    // the four characters from index 1 give 8080. Anything but one to five digits is refused,
    // including text such as `80@host`.
    size_t end = rest.find_first_of("/?#");
    std::string_view port = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

OAuthServer::OAuthServer(const SimClock& clock, TokenStore& tokens, const UserDirectory& users, Options opts)
    : clock_(clock), tokens_(tokens), users_(users), opts_(std::move(opts)) {}

// The handlers capture `this`, so the server must outlive any use of the router.
void OAuthServer::addRoutes(Router& router) {
  router.exact(kAuthPath, [this](const HttpRequest& r) { return authorize(r); });
  router.exact(kConsentPath, [this](const HttpRequest& r) { return consent(r); });
  router.exact(kTokenPath, [this](const HttpRequest& r) { return token(r); });
  router.exact(kDeviceAuthPath, [this](const HttpRequest& r) { return deviceAuthorization(r); });
  router.exact(kDeviceVerifyPath, [this](const HttpRequest& r) { return verify(r); });
}

// Picks the account that pages preselect and automatic approval uses: the configured email, then
// the default user, then the first active account. An inactive or unknown account falls through to
// the next choice, and null means that nobody is active.
const User* OAuthServer::signinUser() const {
  const User* u = opts_.signin_email.empty() ? nullptr : users_.byEmail(opts_.signin_email);
  if (!u || !u->active) u = users_.byEmail(kDefaultUserEmail);
  if (u && u->active) return u;
  // A state file may lack the default user: take the first active account.
  for (const auto& candidate : users_.all())
    if (candidate.active) return &candidate;
  return nullptr;
}

HttpResponse OAuthServer::authorize(const HttpRequest& req) {
  if (req.method != "GET" && req.method != "POST") return methodNotAllowed("GET, POST");
  // Parameters may arrive in the query or, for a POST, in a form body; both go into one list.
  Form q = parseForm(req.query);
  if (req.method == "POST" && isForm(req)) {
    Form body = parseForm(req.body);
    q.insert(q.end(), body.begin(), body.end());
  }
  AuthorizationRequest ar;
  ar.client_id = formValue(q, "client_id");
  ar.redirect_uri = formValue(q, "redirect_uri");
  ar.state = formValue(q, "state");
  ar.code_challenge = formValue(q, "code_challenge");
  ar.scopes = splitScopes(formValue(q, "scope"));

  // Without a trustworthy client and redirect URI the error stays on our page.
  if (ar.client_id != kClientId)
    return HttpResponse::html(400, page("Sign-in failed", "<p class=\"notice\">Unknown client <code>" +
                                                              htmlEscape(ar.client_id) + "</code>.</p>"));
  if (!isLoopbackRedirect(ar.redirect_uri))
    return HttpResponse::html(400, page("Sign-in failed", "<p class=\"notice\">The redirect URI <code>" +
                                                              htmlEscape(ar.redirect_uri) +
                                                              "</code> is not a loopback address.</p>"));
  // Reports an error to the client through its redirect URI, so it may be used only after the two
  // checks above. The state is returned when one was sent, letting the client match the answer to
  // its request.
  auto back = [&](std::string error, std::string description) {
    std::vector<std::pair<std::string, std::string>> p = {{"error", std::move(error)},
                                                          {"error_description", std::move(description)}};
    if (!ar.state.empty()) p.emplace_back("state", ar.state);
    return HttpResponse::redirect(withQuery(ar.redirect_uri, p));
  };
  if (formValue(q, "response_type") != "code")
    return back("unsupported_response_type", "only the authorization code flow is supported");
  // A SHA-256 digest has 32 bytes, which unpadded base64url writes as 43 characters. Any other
  // length cannot be an S256 challenge.
  if (formValue(q, "code_challenge_method") != "S256" || ar.code_challenge.size() != 43)
    return back("invalid_request", "PKCE with code_challenge_method S256 is required");
  for (const auto& s : ar.scopes)
    if (!known(s)) return back("invalid_scope", "unknown scope " + s);

  // Automatic approval grants every requested scope, the optional one included, since no page is
  // shown to tick it on. Without an active user the request goes on to the consent page.
  if (const User* u = signinUser(); opts_.auto_approve && u) {
    std::string code = tokens_.issueCode(ar, u->id, ar.scopes);
    std::vector<std::pair<std::string, std::string>> p = {{"code", code}, {"scope", joinScopes(ar.scopes)}};
    if (!ar.state.empty()) p.emplace_back("state", ar.state);
    return HttpResponse::redirect(withQuery(ar.redirect_uri, p));
  }
  TimePoint now = clock_.now();
  // Abandoned pages are never answered, so their entries are cleared whenever a new one is added;
  // otherwise the map would keep growing.
  std::erase_if(pending_, [&](const auto& kv) { return kv.second.expires_at < now; });
  std::string challenge = randomToken(18);
  // Keeps the whole checked request for ten minutes, so `consent` works from these values and not
  // from anything the browser sends back.
  pending_[challenge] = Pending{ar, now + std::chrono::minutes(10)};
  return consentPage(challenge, ar);
}

// The form carries only the challenge, the chosen user, the ticked scope and the decision. The
// redirect URI, state and code challenge stay on the server.
HttpResponse OAuthServer::consentPage(const std::string& challenge, const AuthorizationRequest& req) {
  std::string body = fmt::format(
      "<p><b>{}</b> asks to act on your behalf on this kelvo-sim platform.</p>\n"
      "<form method=\"post\" action=\"{}\">\n<input type=\"hidden\" name=\"challenge\" value=\"{}\">\n{}"
      "<button name=\"decision\" value=\"approve\">Approve</button>"
      "<button name=\"decision\" value=\"deny\">Deny</button>\n</form>",
      htmlEscape(req.client_id), kConsentPath, htmlEscape(challenge), identityAndScopes(users_, signinUser(), req.scopes));
  HttpResponse r = HttpResponse::html(200, page("Sign in to kelvo-sim", body));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse OAuthServer::consent(const HttpRequest& req) {
  if (req.method != "POST") return methodNotAllowed("POST");
  Form f = parseForm(req.body);
  auto it = pending_.find(formValue(f, "challenge"));
  // The expiry is tested again because expired entries are removed only when `authorize` adds a
  // new one.
  if (it == pending_.end() || it->second.expires_at < clock_.now())
    return HttpResponse::html(400, page("Sign-in failed", "<p class=\"notice\">This sign-in request is unknown or has "
                                                          "expired. Start the login again.</p>"));
  // Copied before the erase, which destroys the entry. Each challenge takes one answer: submitting
  // the form twice, or choosing an inactive user, means starting the login again.
  AuthorizationRequest ar = it->second.req;
  pending_.erase(it);
  std::vector<std::pair<std::string, std::string>> p;
  // Anything other than `approve` counts as a denial, including a missing decision.
  if (formValue(f, "decision") == "approve") {
    const User* u = users_.byEmail(formValue(f, "user"));
    if (!u || !u->active)
      return HttpResponse::html(400, page("Sign-in failed", "<p class=\"notice\">Unknown or inactive user.</p>"));
    auto scopes = grantedScopes(ar.scopes, f);
    p = {{"code", tokens_.issueCode(ar, u->id, scopes)}, {"scope", joinScopes(scopes)}};
  } else {
    p = {{"error", "access_denied"}, {"error_description", "the request was denied"}};
  }
  if (!ar.state.empty()) p.emplace_back("state", ar.state);
  // Status 303 makes the browser fetch the redirect URI with GET; other redirect codes could
  // repeat the POST there.
  return HttpResponse::redirect(withQuery(ar.redirect_uri, p), 303);
}

HttpResponse OAuthServer::token(const HttpRequest& req) {
  if (req.method != "POST") return methodNotAllowed("POST");
  if (!isForm(req))
    return oauthError({"invalid_request", "the body must be application/x-www-form-urlencoded"});
  Form f = parseForm(req.body);
  std::string grant = formValue(f, "grant_type");
  std::string client = formValue(f, "client_id");
  // Every branch below either assigns `g` or returns, so the check after them always sees the
  // TokenStore's answer.
  OAuthResult<TokenGrant> g;
  if (grant == "authorization_code") {
    g = tokens_.redeemCode(client, formValue(f, "code"), formValue(f, "redirect_uri"), formValue(f, "code_verifier"));
  } else if (grant == "refresh_token") {
    g = tokens_.refresh(client, formValue(f, "refresh_token"));
  } else if (grant == kDeviceGrantType) {
    // The client repeats this call while the person decides; until then the TokenStore's error is
    // passed on as the answer.
    g = tokens_.pollDevice(client, formValue(f, "device_code"));
  } else if (grant.empty()) {
    return oauthError({"invalid_request", "the grant_type parameter is missing"});
  } else {
    return oauthError({"unsupported_grant_type", "grant type " + grant + " is not supported"});
  }
  if (!g) return oauthError(g.error());
  return tokenAnswer(*g);
}

HttpResponse OAuthServer::deviceAuthorization(const HttpRequest& req) {
  if (req.method != "POST") return methodNotAllowed("POST");
  if (!isForm(req))
    return oauthError({"invalid_request", "the body must be application/x-www-form-urlencoded"});
  Form f = parseForm(req.body);
  std::string client = formValue(f, "client_id");
  if (client != kClientId) return oauthError({"invalid_client", "unknown client_id", 401});
  auto scopes = splitScopes(formValue(f, "scope"));
  for (const auto& s : scopes)
    if (!known(s)) return oauthError({"invalid_scope", "unknown scope " + s});
  DeviceStart d = tokens_.startDevice(client, scopes);
  // Decided before the answer is sent, so the client's first poll already finds a decision.
  // Without an active user the device waits for the verification page.
  if (const User* u = signinUser(); opts_.auto_approve && u) (void)tokens_.decideDevice(d.user_code, true, u->id);
  // Built from the request's own origin, so the link points to the address by which the client
  // reached the server. The complete form adds the user code, which `verify` reads to fill in the
  // page.
  std::string verify = req.origin() + kDeviceVerifyPath;
  nlohmann::json body = {{"device_code", d.device_code},
                         {"user_code", d.user_code},
                         {"verification_uri", verify},
                         {"verification_uri_complete", verify + "?user_code=" + queryEscape(d.user_code)},
                         {"expires_in", d.expires_in},
                         {"interval", d.interval}};
  HttpResponse r = HttpResponse::json(200, body.dump());
  r.set("Cache-Control", "no-store");
  return r;
}

// Serves as the empty form, the prefilled form and the error page. Notice and code are escaped
// here, so callers pass plain text.
HttpResponse OAuthServer::verifyPage(int status, const std::string& user_code, const std::string& notice) {
  std::string body;
  if (!notice.empty()) body += "<p class=\"notice\">" + htmlEscape(notice) + "</p>\n";
  // An empty or unknown code still shows the form, but with no scopes listed, since they are known
  // only from the device's record.
  auto view = user_code.empty() ? std::nullopt : tokens_.findDevice(user_code);
  std::vector<std::string> scopes = view ? view->scopes : std::vector<std::string>{};
  body += fmt::format(
      "<p>Enter the code shown in your terminal.</p>\n<form method=\"post\" action=\"{}\">\n"
      "<p><label>Code <input name=\"user_code\" value=\"{}\" autocomplete=\"off\" autofocus></label></p>\n{}"
      "<button name=\"decision\" value=\"approve\">Approve</button>"
      "<button name=\"decision\" value=\"deny\">Deny</button>\n</form>",
      kDeviceVerifyPath, htmlEscape(user_code), identityAndScopes(users_, signinUser(), scopes));
  HttpResponse r = HttpResponse::html(status, page("Connect a device", body));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse OAuthServer::verify(const HttpRequest& req) {
  // A GET only shows the form, so opening the complete link never approves a device by itself.
  if (req.method == "GET") return verifyPage(200, formValue(parseForm(req.query), "user_code"), "");
  if (req.method != "POST") return methodNotAllowed("GET, POST");
  Form f = parseForm(req.body);
  std::string code = formValue(f, "user_code");
  // Looked up before deciding, because the requested scopes are needed to work out which ones the
  // form grants.
  auto view = tokens_.findDevice(code);
  if (!view) return verifyPage(400, code, "Unknown code. Check it and try again.");
  bool approve = formValue(f, "decision") == "approve";
  const User* u = users_.byEmail(formValue(f, "user"));
  // A user is required only to approve. A denial goes through without one and passes an empty user
  // ID.
  if (approve && (!u || !u->active)) return verifyPage(400, code, "Unknown or inactive user.");
  auto done = tokens_.decideDevice(code, approve, u ? u->id : "", grantedScopes(view->scopes, f));
  // The TokenStore has the last word and can still refuse a code that was found; its reason is
  // then shown above the form.
  if (!done) return verifyPage(400, code, "Cannot use this code: " + done.error() + ".");
  std::string text = approve ? "Device approved. You can return to your terminal."
                             : "Request denied. The terminal will report that sign-in was refused.";
  return HttpResponse::html(200, page(approve ? "Device connected" : "Request denied",
                                      "<p class=\"notice\">" + htmlEscape(text) + "</p>"));
}

}  // namespace kelvo::sim
