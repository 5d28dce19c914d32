/*
 * Each call makes a new, unstarted HTTP client connection with default transport settings.
 */
#include "http/http_receiver_factory.h"

#include "http/http_client_connection.h"

std::unique_ptr<IStreamReceiver> CreateHttpReceiver() { return std::make_unique<CHTTPClientConnection>(); }
