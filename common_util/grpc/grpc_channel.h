#ifndef COMMON_UTIL_GRPC_GRPC_CHANNEL_H
#define COMMON_UTIL_GRPC_GRPC_CHANNEL_H

#include <memory>
#include <string>

#include <grpcpp/channel.h>

namespace common_util
{

// How a client reaches its server.
struct GrpcChannelSettings
{
  // "host:port" or any gRPC target text.
  std::string target;
  // PEM file with the root certificates that the server's certificate must chain to; a relative
  // path is taken below the data directory (ResolveConfiguredPath).
  std::string root_certificates_path;
  // Plain text is used only when this is true: with it, a missing or unreadable certificate
  // file gives an insecure channel; without it, that client gets no channel at all.
  bool allow_insecure = false;
};

enum class GrpcChannelSecurity
{
  kNone,      // no channel: the certificate file could not be read and plain text is not allowed
  kTls,       // TLS with the roots of the certificate file
  kInsecure,  // plain text, chosen by the settings
};

struct GrpcChannel
{
  // Null when security is kNone: every call of a client on it must fail (fail closed).
  std::shared_ptr<grpc::Channel> channel;
  GrpcChannelSecurity security = GrpcChannelSecurity::kNone;
  // Why the certificate file was not used ("" when it was, or when none was asked for and
  // plain text is allowed); for the caller's error log.
  std::string problem;
};

// Builds the channel of `settings`. An existing but empty certificate file is read as an empty
// root set (gRPC's default roots then apply); it is not treated as missing. Never throws.
GrpcChannel MakeGrpcChannel(const GrpcChannelSettings & settings);

}  // namespace common_util

#endif  // COMMON_UTIL_GRPC_GRPC_CHANNEL_H
