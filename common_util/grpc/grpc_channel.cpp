#include "common_util/grpc/grpc_channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "common_util/fixed_paths.h"
#include "common_util/replace_file.h"

namespace common_util
{

GrpcChannel MakeGrpcChannel(const GrpcChannelSettings & settings)
{
  GrpcChannel result;
  const std::string certificates = ResolveConfiguredPath(settings.root_certificates_path);
  std::string roots;
  std::string reason;
  // Only a regular file: a folder or a pipe given for the certificates fails closed below.
  const ReadFileStatus read = ReadWholeFile(certificates, &roots, &reason);
  if (read == ReadFileStatus::kRead) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = roots;
    result.channel = grpc::CreateChannel(settings.target, grpc::SslCredentials(options));
    result.security = GrpcChannelSecurity::kTls;
    return result;
  }
  if (!settings.root_certificates_path.empty() || !settings.allow_insecure) {
    result.problem = "No file or no content in " + certificates;
    if (read != ReadFileStatus::kMissing) {
      result.problem += " (" + reason + ")";
    }
  }
  if (settings.allow_insecure) {
    result.channel = grpc::CreateChannel(settings.target, grpc::InsecureChannelCredentials());
    result.security = GrpcChannelSecurity::kInsecure;
  }
  return result;
}

}  // namespace common_util
