// shown_cause.cpp - the error codes that a cause may show, and the search for credentials
// in a cause (see shown_cause.h).
#include "store/s3/shown_cause.h"

#include <algorithm>
#include <iterator>

namespace bfile {

namespace {

// S3's documented error codes: the ones a reader of objects
// and listings can meet, and the rest of the list, since a proxy or another server may
// answer with any of them.
constexpr std::string_view kDocumentedCodes[] = {
    "AccessControlListNotSupported",
    "AccessDenied",
    "AccessPointAlreadyOwnedByYou",
    "AccountProblem",
    "AllAccessDisabled",
    "AmbiguousGrantByEmailAddress",
    "AuthorizationHeaderMalformed",
    "AuthorizationQueryParametersError",
    "BadDigest",
    "BucketAlreadyExists",
    "BucketAlreadyOwnedByYou",
    "BucketNotEmpty",
    "ClientTokenConflict",
    "ConditionalRequestConflict",
    "CredentialsNotSupported",
    "CrossLocationLoggingProhibited",
    "EncryptionTypeMismatch",
    "EntityTooLarge",
    "EntityTooSmall",
    "ExpiredToken",
    "IllegalLocationConstraintException",
    "IllegalVersioningConfigurationException",
    "IncompleteBody",
    "IncorrectNumberOfFilesInPostRequest",
    "InlineDataTooLarge",
    "InternalError",
    "InvalidAccessKeyId",
    "InvalidAccessPoint",
    "InvalidAddressingHeader",
    "InvalidArgument",
    "InvalidBucketAclWithObjectOwnership",
    "InvalidBucketName",
    "InvalidBucketState",
    "InvalidDigest",
    "InvalidEncryptionAlgorithmError",
    "InvalidLocationConstraint",
    "InvalidObjectState",
    "InvalidPart",
    "InvalidPartOrder",
    "InvalidPayer",
    "InvalidPolicyDocument",
    "InvalidRange",
    "InvalidRequest",
    "InvalidSOAPRequest",
    "InvalidSecurity",
    "InvalidStorageClass",
    "InvalidTag",
    "InvalidTargetBucketForLogging",
    "InvalidToken",
    "InvalidURI",
    "KeyTooLongError",
    "MalformedACLError",
    "MalformedPOSTRequest",
    "MalformedXML",
    "MaxMessageLengthExceeded",
    "MaxPostPreDataLengthExceededError",
    "MetadataTooLarge",
    "MethodNotAllowed",
    "MissingAttachment",
    "MissingContentLength",
    "MissingRequestBodyError",
    "MissingSecurityElement",
    "MissingSecurityHeader",
    "NoLoggingStatusForKey",
    "NoSuchAccessPoint",
    "NoSuchBucket",
    "NoSuchBucketPolicy",
    "NoSuchCORSConfiguration",
    "NoSuchKey",
    "NoSuchLifecycleConfiguration",
    "NoSuchTagSet",
    "NoSuchUpload",
    "NoSuchVersion",
    "NoSuchWebsiteConfiguration",
    "NotImplemented",
    "NotModified",
    "NotSignedUp",
    "ObjectLockConfigurationNotFoundError",
    "OperationAborted",
    "OwnershipControlsNotFoundError",
    "PermanentRedirect",
    "PreconditionFailed",
    "Redirect",
    "ReplicationConfigurationNotFoundError",
    "RequestHeaderSectionTooLarge",
    "RequestIsNotMultiPartContent",
    "RequestTimeTooSkewed",
    "RequestTimeout",
    "RequestTorrentOfBucketError",
    "RestoreAlreadyInProgress",
    "ServerSideEncryptionConfigurationNotFoundError",
    "ServiceUnavailable",
    "SignatureDoesNotMatch",
    "SlowDown",
    "TemporaryRedirect",
    "TokenRefreshRequired",
    "TooManyBuckets",
    "UnexpectedContent",
    "UnresolvableGrantByEmailAddress",
    "UserKeyMustBeSpecified",
    "XAmzContentSHA256Mismatch",
};

// Whether text holds kCredentialRun bytes in a row of secret.
bool holds_run_of(std::string_view text, std::string_view secret) {
    // A text shorter than a run cannot hold one, so the search over the secret is skipped: 7 bytes
    // give false here, while 8 bytes go on and match only if they are themselves a run of the
    // secret.
    if (text.size() < kCredentialRun) {
        return false;
    }
    // Slides a window of kCredentialRun bytes over the secret, one byte at a time, so a run is
    // found wherever it starts; a longer shared stretch needs no case of its own, since it
    // contains such a window. A 20-byte secret gives the starts 0 to 12, 13 windows in all. The
    // sum stays on the left because secret.size() - kCredentialRun would wrap round for a shorter
    // secret; as written, an empty or 7-byte secret gives no window and the answer is false.
    for (std::size_t at = 0; at + kCredentialRun <= secret.size(); ++at) {
        // Both sides are views, so no piece of the secret is copied; the bytes must match exactly,
        // case included.
        if (text.find(secret.substr(at, kCredentialRun)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Compares the whole code, case included: "NoSuchKey" is found, but "nosuchkey", "NoSuchKey2" and
// an empty code are not. The search is linear, so it does not depend on the order of the table.
bool documented_error_code(std::string_view code) {
    return std::find(std::begin(kDocumentedCodes), std::end(kDocumentedCodes), code) !=
           std::end(kDocumentedCodes);
}

// Searches for each part on its own, never for the parts joined: a run made of the end of one and
// the start of the next does not count. A part that is empty, such as an unset token, matches
// nothing.
bool holds_credential(std::string_view text, const Credentials &credentials) {
    return holds_run_of(text, credentials.key_id) || holds_run_of(text, credentials.secret) ||
           holds_run_of(text, credentials.token);
}

} // namespace bfile
