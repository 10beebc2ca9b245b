#pragma once
// The server link client. (Filled in by the link module.)

class WsClient {
public:
    bool connected = false;
};
