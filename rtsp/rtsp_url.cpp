/*
 * Splits an RTSP camera URL into its credential-free location, decoded credentials, host, port and
 * the TLS or HTTP-tunnel transport.
 */
#include "rtsp/rtsp_url.h"

#include "platform/camera_url.h"

bool SplitRtspUrl(const std::string& url, CRtspUrl& parts) {
  CCameraUrl camera;
  if (!IsRtspUrl(url) || !ParseCameraUrl(url, camera)) return false;
  CRtspUrl out;
  out.tls = camera.scheme == "rtsps";
  out.tunnel = camera.scheme == "rtsph";
  // Forcing portGiven before Location() makes an rtsps location name its port even when the URL
  // left it out.
  camera.portGiven = camera.portGiven || out.tls;
  out.location = camera.Location();
  out.user = std::move(camera.user);
  out.password = std::move(camera.password);
  out.host = std::move(camera.host);
  out.port = camera.port;
  parts = std::move(out);
  return true;
}
