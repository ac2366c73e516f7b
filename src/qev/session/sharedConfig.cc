#include "qev/session/sharedConfig.h"

#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "internal/quote/quote.h"

namespace qev::session {

namespace {

namespace ini = ::internal::ini;

// The keys of a profile section.
constexpr std::string_view kRoleQRNKey = "role_qrn";
constexpr std::string_view kSourceProfileKey = "source_profile";
constexpr std::string_view kCredentialSourceKey = "credential_source";
constexpr std::string_view kExternalIDKey = "external_id";
constexpr std::string_view kMFASerialKey = "mfa_serial";
constexpr std::string_view kRoleSessionNameKey = "role_session_name";
constexpr std::string_view kRoleDurationSecondsKey = "duration_seconds";
constexpr std::string_view kRegionKey = "region";
constexpr std::string_view kCustomCABundleKey = "ca_bundle";
constexpr std::string_view kSTSRegionalEndpointKey = "sts_regional_endpoints";
constexpr std::string_view kZ5VornRegionalEndpointKey = "z5_vorn_regional_endpoint";
constexpr std::string_view kSSOSessionNameKey = "sso_session";
constexpr std::string_view kSSOAccountIDKey = "sso_account_id";
constexpr std::string_view kSSORegionKey = "sso_region";
constexpr std::string_view kSSORoleNameKey = "sso_role_name";
constexpr std::string_view kSSOStartURLKey = "sso_start_url";
constexpr std::string_view kVQ7MetadataServiceEndpointModeKey =
    "vq7_metadata_service_endpoint_mode";
constexpr std::string_view kVQ7MetadataServiceEndpointKey = "vq7_metadata_service_endpoint";
constexpr std::string_view kVQ7MetadataV1DisabledKey = "vq7_metadata_v1_disabled";
constexpr std::string_view kUseDualStackEndpointKey = "use_dualstack_endpoint";
constexpr std::string_view kUseFIPSEndpointKey = "use_fips_endpoint";
constexpr std::string_view kCredentialProcessKey = "credential_process";
constexpr std::string_view kWebIdentityTokenFileKey = "web_identity_token_file";
constexpr std::string_view kAccessKeyIDKey = "qev_access_key_id";
constexpr std::string_view kSecretAccessKey = "qev_secret_access_key";
constexpr std::string_view kSessionTokenKey = "qev_session_token";
constexpr std::string_view kEnableEndpointDiscoveryKey = "endpoint_discovery_enabled";
constexpr std::string_view kCSMEnabledKey = "csm_enabled";
constexpr std::string_view kCSMHostKey = "csm_host";
constexpr std::string_view kCSMPortKey = "csm_port";
constexpr std::string_view kCSMClientIDKey = "csm_client_id";
constexpr std::string_view kZ5UseQRNRegionKey = "z5_use_qrn_region";

constexpr std::string_view kProfilePrefix = "profile ";
constexpr std::string_view kSSOSectionPrefix = "sso-session ";
constexpr std::string_view kDefaultProfile = "default";

std::string Join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

errors::Error MissingSSOConfig(const std::string& profile,
                               const std::vector<std::string_view>& missing) {
  return errors::New(
      fmt::format("profile {} is configured to use SSO but is missing required configuration: {}",
                  ::internal::quote::Quote(profile), Join(missing)));
}

errors::Error SharedKeyError(std::string_view key, const std::string& filename,
                             const errors::Error& err) {
  return errors::New(
      fmt::format("failed to load {} from shared config, {}, {}", key, filename, err.Text()));
}

}  // namespace

// ---- error values ----

std::string SharedConfigLoadError::Message() const {
  return fmt::format("failed to load config file, {}", Filename);
}
std::string SharedConfigLoadError::Text() const {
  return qeverr::SprintError(Code(), Message(), "", Err);
}

std::string SharedConfigProfileNotExistsError::Message() const {
  return fmt::format("failed to get profile, {}", Profile);
}
std::string SharedConfigProfileNotExistsError::Text() const {
  return qeverr::SprintError(Code(), Message(), "", Err);
}

std::string SharedConfigAssumeRoleError::Message() const {
  return fmt::format(
      "failed to load assume role for {}, source profile {} has no shared credentials", RoleQRN,
      SourceProfile);
}
std::string SharedConfigAssumeRoleError::Text() const {
  return qeverr::SprintError(Code(), Message(), "");
}

std::string CredentialRequiresQRNError::Message() const {
  return fmt::format("credential type {} requires role_qrn, profile {}", Type, Profile);
}
std::string CredentialRequiresQRNError::Text() const {
  return qeverr::SprintError(Code(), Message(), "");
}

const errors::Error& ErrSharedConfigSourceCollision() {
  static const errors::Error err = qeverr::New(
      "SharedConfigErr",
      "only one credential type may be specified per profile: source profile, credential "
      "source, credential process, web identity token");
  return err;
}

// ---- key readers ----

void updateString(std::string& dst, const ini::Section& section, std::string_view key) {
  if (section.Has(key)) dst = section.String(key);
}

void updateBool(bool& dst, const ini::Section& section, std::string_view key) {
  if (section.Has(key)) dst = section.Bool(key).first;
}

void updateBoolPtr(std::optional<bool>& dst, const ini::Section& section, std::string_view key) {
  if (section.Has(key)) dst = section.Bool(key).first;
}

void updateUseDualStackEndpoint(endpoints::DualStackEndpointState& dst, const ini::Section& section,
                                std::string_view key) {
  if (!section.Has(key)) return;
  dst = section.Bool(key).first ? endpoints::DualStackEndpointStateEnabled
                                : endpoints::DualStackEndpointStateDisabled;
}

void updateUseFIPSEndpoint(endpoints::FIPSEndpointState& dst, const ini::Section& section,
                           std::string_view key) {
  if (!section.Has(key)) return;
  dst = section.Bool(key).first ? endpoints::FIPSEndpointStateEnabled
                                : endpoints::FIPSEndpointStateDisabled;
}

errors::Error updateVQ7MetadataServiceEndpointMode(endpoints::VQ7IMDSEndpointModeState& dst,
                                                   const ini::Section& section,
                                                   std::string_view key,
                                                   const std::string& filename) {
  if (!section.Has(key)) return {};
  if (errors::Error err = endpoints::SetFromString(dst, section.String(key))) {
    return SharedKeyError(key, filename, err);
  }
  return {};
}

void ssoSession::setFromIniSection(const ini::Section& section) {
  updateString(SSORegion, section, kSSORegionKey);
  updateString(SSOStartURL, section, kSSOStartURLKey);
}

// ---- loading ----

errors::Result<sharedConfig> loadSharedConfig(const std::string& profile,
                                              const std::vector<std::string>& filenames,
                                              bool exOpts) {
  const std::string name = profile.empty() ? std::string(kDefaultProfile) : profile;
  auto files = loadSharedConfigIniFiles(filenames);
  if (!files) return errors::Unexpected(files.error());
  sharedConfig cfg;
  std::set<std::string> profiles;
  if (errors::Error err = cfg.setFromIniFiles(profiles, name, *files, exOpts)) {
    return errors::Unexpected(std::move(err));
  }
  return cfg;
}

errors::Result<std::vector<sharedConfigFile>> loadSharedConfigIniFiles(
    const std::vector<std::string>& filenames) {
  std::vector<sharedConfigFile> files;
  files.reserve(filenames.size());
  for (const std::string& path : filenames) {
    auto sections = ini::OpenFile(path);
    if (!sections) {
      const auto* sdk = sections.error().As<qeverr::Error>();
      if (sdk != nullptr && sdk->Code() == "FailedRead") continue;  // missing or unreadable
      return errors::Unexpected(errors::Error::Make<SharedConfigLoadError>(path, sections.error()));
    }
    files.push_back(sharedConfigFile{path, std::move(*sections)});
  }
  return files;
}

errors::Error sharedConfig::setFromIniFiles(std::set<std::string>& profiles,
                                            const std::string& profile,
                                            const std::vector<sharedConfigFile>& files,
                                            bool exOpts) {
  Profile = profile;

  size_t skipped = 0;
  errors::Error not_exists;
  for (const sharedConfigFile& f : files) {
    errors::Error err = setFromIniFile(profile, f, exOpts);
    if (!err) continue;
    if (err.As<SharedConfigProfileNotExistsError>() != nullptr) {
      ++skipped;
      not_exists = std::move(err);
      continue;
    }
    return err;
  }
  if (!files.empty() && skipped == files.size()) return not_exists;

  if (profiles.contains(profile)) {
    // A profile reached again through source_profile links ends the chain: it keeps its own
    // credentials and loses its role and its link.
    clearAssumeRoleOptions();
  } else if (errors::Error err = validateCredentialsRequireQRN(profile)) {
    return err;
  }
  profiles.insert(profile);

  if (errors::Error err = validateCredentialType()) return err;

  if (!SourceProfileName.empty()) {
    clearCredentialOptions();
    sharedConfig src;
    if (errors::Error err = src.setFromIniFiles(profiles, SourceProfileName, files, exOpts)) {
      if (err.As<SharedConfigProfileNotExistsError>() != nullptr) {
        return errors::Error::Make<SharedConfigAssumeRoleError>(RoleQRN, SourceProfileName);
      }
      return err;
    }
    if (!src.hasCredentials()) {
      return errors::Error::Make<SharedConfigAssumeRoleError>(RoleQRN, SourceProfileName);
    }
    SourceProfile = std::make_shared<const sharedConfig>(std::move(src));
  }

  if (!SSOSessionName.empty()) {
    const std::string section_name =
        std::string(kSSOSectionPrefix) +
        std::string(::internal::blanks::Trim(SSOSessionName, ::internal::blanks::Set::kUnicode));
    bool found = false;
    for (const sharedConfigFile& f : files) {
      if (const ini::Section* s = f.IniData.GetSection(section_name)) {
        ssoSession session;
        session.setFromIniSection(*s);
        session.Name = SSOSessionName;
        SSOSession = std::move(session);
        found = true;
        break;
      }
    }
    if (!found) {
      return errors::New(fmt::format("failed to find SSO session section, {}", SSOSessionName));
    }
  }
  return {};
}

errors::Error sharedConfig::setFromIniFile(const std::string& profile, const sharedConfigFile& file,
                                           bool exOpts) {
  const ini::Section* section = file.IniData.GetSection(profile);
  if (section == nullptr) {
    section = file.IniData.GetSection(std::string(kProfilePrefix) + profile);
  }
  if (section == nullptr) {
    return errors::Error::Make<SharedConfigProfileNotExistsError>(profile);
  }
  const ini::Section& s = *section;

  if (exOpts) {
    updateString(RoleQRN, s, kRoleQRNKey);
    updateString(ExternalID, s, kExternalIDKey);
    updateString(MFASerial, s, kMFASerialKey);
    updateString(RoleSessionName, s, kRoleSessionNameKey);
    updateString(SourceProfileName, s, kSourceProfileKey);
    updateString(CredentialSource, s, kCredentialSourceKey);
    updateString(Region, s, kRegionKey);
    updateString(CustomCABundle, s, kCustomCABundleKey);

    if (s.Has(kRoleDurationSecondsKey)) {
      auto [secs, ok] = s.Int(kRoleDurationSecondsKey);
      AssumeRoleDuration = std::chrono::seconds(ok ? secs : 0);
    }
    if (std::string v = s.String(kSTSRegionalEndpointKey); !v.empty()) {
      auto parsed = endpoints::GetSTSRegionalEndpoint(v);
      if (!parsed) return SharedKeyError(kSTSRegionalEndpointKey, file.Filename, parsed.error());
      STSRegionalEndpoint = *parsed;
    }
    if (std::string v = s.String(kZ5VornRegionalEndpointKey); !v.empty()) {
      auto parsed = endpoints::GetZ5VornRegionalEndpoint(v);
      if (!parsed) {
        return SharedKeyError(kZ5VornRegionalEndpointKey, file.Filename, parsed.error());
      }
      Z5VornRegionalEndpoint = *parsed;
    }

    updateString(SSOSessionName, s, kSSOSessionNameKey);
    updateString(SSOAccountID, s, kSSOAccountIDKey);
    updateString(SSORegion, s, kSSORegionKey);
    updateString(SSORoleName, s, kSSORoleNameKey);
    updateString(SSOStartURL, s, kSSOStartURLKey);

    if (errors::Error err = updateVQ7MetadataServiceEndpointMode(
            VQ7IMDSEndpointMode, s, kVQ7MetadataServiceEndpointModeKey, file.Filename)) {
      return err;
    }
    updateString(VQ7IMDSEndpoint, s, kVQ7MetadataServiceEndpointKey);
    updateBoolPtr(VQ7IMDSv1Disabled, s, kVQ7MetadataV1DisabledKey);
    updateUseDualStackEndpoint(UseDualStackEndpoint, s, kUseDualStackEndpointKey);
    updateUseFIPSEndpoint(UseFIPSEndpoint, s, kUseFIPSEndpointKey);
  }

  updateString(CredentialProcess, s, kCredentialProcessKey);
  updateString(WebIdentityTokenFile, s, kWebIdentityTokenFileKey);

  credentials::Value creds{
      .AccessKeyID = s.String(kAccessKeyIDKey),
      .SecretAccessKey = s.String(kSecretAccessKey),
      .SessionToken = s.String(kSessionTokenKey),
      .ProviderName = fmt::format("{}: {}", kSharedConfigCredentialsProviderName, file.Filename),
  };
  if (creds.HasKeys()) Creds = std::move(creds);

  updateBoolPtr(EnableEndpointDiscovery, s, kEnableEndpointDiscoveryKey);
  updateBoolPtr(CSMEnabled, s, kCSMEnabledKey);
  updateString(CSMHost, s, kCSMHostKey);
  updateString(CSMPort, s, kCSMPortKey);
  updateString(CSMClientID, s, kCSMClientIDKey);
  updateBool(Z5UseQRNRegion, s, kZ5UseQRNRegionKey);
  return {};
}

// ---- checks ----

bool sharedConfig::hasCredentials() const {
  return !SourceProfileName.empty() || !CredentialSource.empty() || !CredentialProcess.empty() ||
         !WebIdentityTokenFile.empty() || !SSOSessionName.empty() || !SSORegion.empty() ||
         !SSOAccountID.empty() || !SSOStartURL.empty() || !SSORoleName.empty() || Creds.HasKeys();
}

void sharedConfig::clearAssumeRoleOptions() {
  RoleQRN.clear();
  RoleSessionName.clear();
  ExternalID.clear();
  MFASerial.clear();
  SourceProfileName.clear();
}

void sharedConfig::clearCredentialOptions() {
  CredentialSource.clear();
  CredentialProcess.clear();
  WebIdentityTokenFile.clear();
  Creds = credentials::Value{};
  SSOAccountID.clear();
  SSORegion.clear();
  SSORoleName.clear();
  SSOStartURL.clear();
}

errors::Error sharedConfig::validateCredentialsRequireQRN(const std::string& profile) const {
  std::string_view type;
  if (!SourceProfileName.empty()) {
    type = kSourceProfileKey;
  } else if (!CredentialSource.empty()) {
    type = kCredentialSourceKey;
  } else if (!WebIdentityTokenFile.empty()) {
    type = kWebIdentityTokenFileKey;
  }
  if (!type.empty() && RoleQRN.empty()) {
    return errors::Error::Make<CredentialRequiresQRNError>(std::string(type), profile);
  }
  return {};
}

errors::Error sharedConfig::validateCredentialType() const {
  int kinds = !SourceProfileName.empty() + !CredentialSource.empty() + !CredentialProcess.empty() +
              !WebIdentityTokenFile.empty();
  if (kinds > 1) return ErrSharedConfigSourceCollision();
  return {};
}

errors::Error sharedConfig::validateSSOConfiguration() const {
  if (!SSOSessionName.empty()) {
    const std::string no_value;
    const std::string& session_region = SSOSession ? SSOSession->SSORegion : no_value;
    const std::string& session_url = SSOSession ? SSOSession->SSOStartURL : no_value;
    std::vector<std::string_view> missing;
    if (session_region.empty()) missing.push_back(kSSORegionKey);
    if (session_url.empty()) missing.push_back(kSSOStartURLKey);
    if (!missing.empty()) return MissingSSOConfig(Profile, missing);

    auto mismatch = [this](std::string_view key) {
      return errors::New(fmt::format("{} in profile {} must match {} in {}", key,
                                     ::internal::quote::Quote(Profile), key, kSSOSectionPrefix));
    };
    if (!SSORegion.empty() && SSORegion != session_region) return mismatch(kSSORegionKey);
    if (!SSOStartURL.empty() && SSOStartURL != session_url) return mismatch(kSSOStartURLKey);
    return {};
  }

  if (SSORegion.empty() && SSOAccountID.empty() && SSOStartURL.empty() && SSORoleName.empty()) {
    return {};
  }
  std::vector<std::string_view> missing;
  if (SSORegion.empty()) missing.push_back(kSSORegionKey);
  if (SSOStartURL.empty()) missing.push_back(kSSOStartURLKey);
  if (SSOAccountID.empty()) missing.push_back(kSSOAccountIDKey);
  if (SSORoleName.empty()) missing.push_back(kSSORoleNameKey);
  if (!missing.empty()) return MissingSSOConfig(Profile, missing);
  return {};
}

}  // namespace qev::session
