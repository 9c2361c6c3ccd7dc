#pragma once
// The public key that signs the update manifest, compiled in from the build's
// KESTREL_UPDATE_PUBLIC_KEY (PEM text); empty when the build has none.
namespace kestrel::update {
const char* BuildUpdatePublicKey();
}
