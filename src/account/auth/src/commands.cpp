// Sign-in through the browser, sign-out and the session view. The session
// token never leaves the core: "auth_poll" answers "token" null.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>

#include "kelvo/auth/auth.h"
#include "kelvo/auth/commands.h"
#include "kelvo/base/json.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::auth {

namespace {

template <class T>
using AuthAnswer = boost::asio::awaitable<Expected<T, AppError>>;

struct ProviderArgs {
  std::string provider;
};
KELVO_FIELDS(ProviderArgs, provider);

struct SessionCodeArgs {
  std::string session_code;
};
KELVO_FIELDS(SessionCodeArgs, session_code);

AuthAnswer<kelvo::Json> auth_initiate(ProviderArgs args, std::shared_ptr<auth::ApiClient> client) {
  auto starting = client->initiate_auth(std::move(args.provider));
  auto started = co_await std::move(starting);
  if (!started) co_return Unexpected(std::move(started).error());
  co_return kelvo::Json(*started);
}

AuthAnswer<kelvo::Json> auth_poll(SessionCodeArgs args, std::shared_ptr<auth::ApiClient> client,
                                  std::shared_ptr<auth::AuthSession> session) {
  auto polling = client->poll_auth(std::move(args.session_code));
  auto polled = co_await std::move(polling);
  if (!polled) co_return Unexpected(std::move(polled).error());
  if (polled->status == "complete" && polled->token && polled->user) {
    auto token = SecretString::take(std::move(*polled->token));
    polled->token.reset();
    const auth::AuthUser user = *polled->user;
    auto signing_in = host::await_blocking(session->blocking(), [&session, &token, &user] {
      return session->sign_in(SecretString(token.view()), user);
    });
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in) co_return Unexpected(std::move(signed_in).error());
  }
  kelvo::Json reply;
  reply["status"] = polled->status;
  reply["token"] = nullptr;
  reply["user"] = polled->user ? kelvo::Json(*polled->user) : kelvo::Json(nullptr);
  co_return reply;
}

AuthAnswer<kelvo::Json> auth_logout(std::shared_ptr<auth::ApiClient> client,
                                    std::shared_ptr<auth::AuthSession> session) {
  auto token = auth::read_token(session->state());
  if (!token && token.error().variant() == AppError::Variant::Lock)
    co_return Unexpected(std::move(token).error());
  if (token) {
    auto leaving = client->logout(std::string(token->view()));
    co_await std::move(leaving);
  }
  auto signing_out =
      host::await_blocking(session->blocking(), [&session] { return session->sign_out(); });
  auto signed_out = co_await std::move(signing_out);
  if (!signed_out) co_return Unexpected(std::move(signed_out).error());
  co_return kelvo::Json(nullptr);
}

Expected<kelvo::Json, AppError> auth_get_state(std::shared_ptr<auth::AuthSession> session) {
  return session->view();
}

Expected<kelvo::Json, AppError> auth_load_cached(std::shared_ptr<auth::AuthSession> session) {
  return session->load_cached();
}

}  // namespace

const ipc::CommandSet kAuthCommands = {
    {"auth_initiate", ipc::Async, ipc::bind<&auth_initiate>},
    {"auth_poll", ipc::Async, ipc::bind<&auth_poll>},
    {"auth_logout", ipc::Async, ipc::bind<&auth_logout>},
    {"auth_get_state", ipc::Sync, ipc::bind<&auth_get_state>},
    {"auth_load_cached", ipc::Sync, ipc::bind<&auth_load_cached>},
};

}  // namespace kelvo::auth
