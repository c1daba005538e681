/*
 * Performs each request on a copy with redirects off, connectToAddress cleared and the body
 * bounded.
 */
#include "Connectors/WebSender.h"

namespace tovik {

std::expected<net::HTTPResponse, net::NetError> WebSender::send(const net::HTTPRequest& request, std::stop_token stop) {
  net::HTTPRequest copy = request;
  copy.followRedirects = false;
  copy.connectToAddress.reset();
  // Zero gets the cap too; smaller limits stand.
  if (copy.maxBodyBytes == 0 || copy.maxBodyBytes > kMaxBodyBytes) copy.maxBodyBytes = kMaxBodyBytes;
  return m_client.perform(copy, stop);
}

}  // namespace tovik
