// The shared configuration and credentials files: one profile, read from an ordered list of
// INI files into a `sharedConfig` record, with its "source_profile" chain and its
// "sso-session" section, and checked for credential settings that cannot work together.
//
//   auto cfg = qev::session::loadSharedConfig("dev", {config_path, credentials_path}, true);
//   if (!cfg) {
//     if (cfg.error().As<qev::session::SharedConfigProfileNotExistsError>()) { ... }
//     return cfg.error();
//   }
//   if (cfg->SourceProfile) { ... }   // the profile whose credentials assume cfg->RoleQRN
//
// A profile is the section named exactly like it, else the section "profile <name>". Files
// later in the list override the keys they hold; a file that cannot be opened or read is
// skipped, one that cannot be parsed fails the load. With the extended-key switch off only
// the credential, endpoint-discovery, monitoring and "z5_use_qrn_region" keys are read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors/error.h"
#include "internal/ini/ini.h"
#include "qev/credentials/credentials.h"
#include "qev/endpoints/options.h"
#include "qev/qeverr/qeverr.h"

namespace qev::session {

// ssoSession: an "sso-session <name>" section.
struct ssoSession {
  std::string Name;
  std::string SSORegion;
  std::string SSOStartURL;

  // setFromIniSection: reads "sso_region" and "sso_start_url".
  void setFromIniSection(const ::internal::ini::Section& section);
};

// sharedConfigFile: one parsed file, its path exactly as listed.
struct sharedConfigFile {
  std::string Filename;
  ::internal::ini::Sections IniData;
};

// sharedConfig: the settings of one profile; text fields empty and optional fields absent
// unless their key was read.
struct sharedConfig {
  // Profile: the profile name used.
  std::string Profile;
  // Creds: "qev_access_key_id", "qev_secret_access_key", "qev_session_token", with the
  // provider name "SharedConfigCredentials: <file>".
  credentials::Value Creds;
  std::string CredentialSource;      // "credential_source"
  std::string CredentialProcess;     // "credential_process"
  std::string WebIdentityTokenFile;  // "web_identity_token_file"
  std::string SSOSessionName;        // "sso_session"
  // SSOSession: the "sso-session" section named by SSOSessionName.
  std::optional<ssoSession> SSOSession;
  std::string SSOAccountID;     // "sso_account_id"
  std::string SSORegion;        // "sso_region"
  std::string SSORoleName;      // "sso_role_name"
  std::string SSOStartURL;      // "sso_start_url"
  std::string RoleQRN;          // "role_qrn"
  std::string RoleSessionName;  // "role_session_name"
  std::string ExternalID;       // "external_id"
  std::string MFASerial;        // "mfa_serial"
  // AssumeRoleDuration: "duration_seconds" in seconds; 0 when the value is not an integer.
  std::optional<std::chrono::seconds> AssumeRoleDuration;
  std::string SourceProfileName;  // "source_profile"
  // SourceProfile: the record of the source profile, whose credentials assume RoleQRN.
  std::shared_ptr<const sharedConfig> SourceProfile;
  std::string Region;                           // "region"
  std::string CustomCABundle;                   // "ca_bundle"
  std::optional<bool> EnableEndpointDiscovery;  // "endpoint_discovery_enabled"
  std::optional<bool> CSMEnabled;               // "csm_enabled"
  std::string CSMHost;                          // "csm_host"
  std::string CSMPort;                          // "csm_port"
  std::string CSMClientID;                      // "csm_client_id"
  // STSRegionalEndpoint: "sts_regional_endpoints".
  endpoints::STSRegionalEndpoint STSRegionalEndpoint = endpoints::UnsetSTSEndpoint;
  // Z5VornRegionalEndpoint: "z5_vorn_regional_endpoint".
  endpoints::Z5VornRegionalEndpoint Z5VornRegionalEndpoint = endpoints::UnsetZ5VornEndpoint;
  bool Z5UseQRNRegion = false;  // "z5_use_qrn_region"
  // VQ7IMDSEndpointMode: "vq7_metadata_service_endpoint_mode".
  endpoints::VQ7IMDSEndpointModeState VQ7IMDSEndpointMode =
      endpoints::VQ7IMDSEndpointModeStateUnset;
  std::string VQ7IMDSEndpoint;            // "vq7_metadata_service_endpoint"
  std::optional<bool> VQ7IMDSv1Disabled;  // "vq7_metadata_v1_disabled"
  // UseDualStackEndpoint, UseFIPSEndpoint: "use_dualstack_endpoint", "use_fips_endpoint".
  endpoints::DualStackEndpointState UseDualStackEndpoint = endpoints::DualStackEndpointStateUnset;
  endpoints::FIPSEndpointState UseFIPSEndpoint = endpoints::FIPSEndpointStateUnset;

  // setFromIniFiles: fills the record for `profile` from `files` and follows its source
  // profile; `profiles` holds the profiles already visited along the chain.
  errors::Error setFromIniFiles(std::set<std::string>& profiles, const std::string& profile,
                                const std::vector<sharedConfigFile>& files, bool exOpts);
  // setFromIniFile: reads the keys of `profile` held by one file.
  errors::Error setFromIniFile(const std::string& profile, const sharedConfigFile& file,
                               bool exOpts);
  // validateSSOConfiguration: the error of a sign-in profile that lacks or contradicts a
  // required setting; none otherwise.
  errors::Error validateSSOConfiguration() const;
  // hasCredentials: whether the profile names any credential source or holds a key pair.
  bool hasCredentials() const;
  // clearAssumeRoleOptions: forgets the role, its session name, external id, MFA serial and
  // the source-profile link.
  void clearAssumeRoleOptions();
  // clearCredentialOptions: forgets the profile's own credential settings (the sso-session
  // name stays).
  void clearCredentialOptions();
  // validateCredentialsRequireQRN: a source profile, credential source or web identity
  // token file needs a role.
  errors::Error validateCredentialsRequireQRN(const std::string& profile) const;
  // validateCredentialType: at most one credential type per profile.
  errors::Error validateCredentialType() const;
};

// loadSharedConfig: the record of `profile` ("default" when empty) from `filenames`;
// `exOpts` turns on the extended keys.
errors::Result<sharedConfig> loadSharedConfig(const std::string& profile,
                                              const std::vector<std::string>& filenames,
                                              bool exOpts);

// loadSharedConfigIniFiles: the parsed files, in order; missing or unreadable files are left
// out, a file that cannot be parsed gives SharedConfigLoadError.
errors::Result<std::vector<sharedConfigFile>> loadSharedConfigIniFiles(
    const std::vector<std::string>& filenames);

// The key readers: each changes `dst` only when the section holds the key.
void updateString(std::string& dst, const ::internal::ini::Section& section, std::string_view key);
void updateBool(bool& dst, const ::internal::ini::Section& section, std::string_view key);
void updateBoolPtr(std::optional<bool>& dst, const ::internal::ini::Section& section,
                   std::string_view key);
void updateUseDualStackEndpoint(endpoints::DualStackEndpointState& dst,
                                const ::internal::ini::Section& section, std::string_view key);
void updateUseFIPSEndpoint(endpoints::FIPSEndpointState& dst,
                           const ::internal::ini::Section& section, std::string_view key);
// updateVQ7MetadataServiceEndpointMode: fails with "failed to load %s from shared config,
// %s, %v" (key, file, parser message) for a mode other than "IPv4" or "IPv6".
errors::Error updateVQ7MetadataServiceEndpointMode(endpoints::VQ7IMDSEndpointModeState& dst,
                                                   const ::internal::ini::Section& section,
                                                   std::string_view key,
                                                   const std::string& filename);

// SharedConfigLoadError: a shared file that could not be parsed.
class SharedConfigLoadError : public qeverr::Error {
 public:
  SharedConfigLoadError(std::string filename, errors::Error err)
      : Filename(std::move(filename)), Err(std::move(err)) {}
  std::string Code() const override { return "SharedConfigLoadError"; }
  std::string Message() const override;
  errors::Error OrigErr() const override { return Err; }
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return Err.get(); }

  std::string Filename;
  errors::Error Err;
};

// SharedConfigProfileNotExistsError: no listed file holds the profile.
class SharedConfigProfileNotExistsError : public qeverr::Error {
 public:
  explicit SharedConfigProfileNotExistsError(std::string profile, errors::Error err = {})
      : Profile(std::move(profile)), Err(std::move(err)) {}
  std::string Code() const override { return "SharedConfigProfileNotExistsError"; }
  std::string Message() const override;
  errors::Error OrigErr() const override { return Err; }
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return Err.get(); }

  std::string Profile;
  errors::Error Err;
};

// SharedConfigAssumeRoleError: the source profile of a role is missing or has no
// credentials.
class SharedConfigAssumeRoleError : public qeverr::Error {
 public:
  SharedConfigAssumeRoleError(std::string role_qrn, std::string source_profile)
      : RoleQRN(std::move(role_qrn)), SourceProfile(std::move(source_profile)) {}
  std::string Code() const override { return "SharedConfigAssumeRoleError"; }
  std::string Message() const override;
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override;

  std::string RoleQRN;
  std::string SourceProfile;
};

// CredentialRequiresQRNError: a credential type that only works with a role has none.
class CredentialRequiresQRNError : public qeverr::Error {
 public:
  CredentialRequiresQRNError(std::string type, std::string profile)
      : Type(std::move(type)), Profile(std::move(profile)) {}
  std::string Code() const override { return "CredentialRequiresQRNError"; }
  std::string Message() const override;
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override;

  std::string Type;
  std::string Profile;
};

// ErrSharedConfigSourceCollision: "SharedConfigErr" / "only one credential type may be
// specified per profile: ...", one shared value.
const errors::Error& ErrSharedConfigSourceCollision();

// kSharedConfigCredentialsProviderName: the prefix of the provider name of shared-file keys.
inline constexpr const char* kSharedConfigCredentialsProviderName = "SharedConfigCredentials";

}  // namespace qev::session
