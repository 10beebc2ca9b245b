#include "app/build_app_state.h"

#include "desktop/secret_store.h"
#include "link/ws_client.h"
#include "processes/process_manager.h"

AppState *build_app_state(const Limits &limits) {
    auto *s = new AppState();
    s->limits = limits;
    s->actions.budget = std::make_shared<ByteBudget>(limits.action_budget);
    s->actions.net = limits.net;
    s->actions.files = limits.files;
    s->link_client = std::make_shared<Mutexed<WsClient>>(s->actions, limits.link);
    s->processes = std::make_shared<Mutexed<ProcessManager>>();
    s->secrets = std::make_shared<SecretStore>(SecretStore::app_options(limits.secrets));
    return s;
}
