#include "app/build_app_state.h"

#include "link/ws_client.h"
#include "processes/process_manager.h"

AppState *build_app_state() {
    auto *s = new AppState();
    s->link_client = std::make_shared<Mutexed<WsClient>>(s->actions);
    s->processes = std::make_shared<Mutexed<ProcessManager>>();
    return s;
}
