/*
 * Implements the SCRAM client over OpenSSL. Initial records the client-first-bare message, so it
 * must run before Respond. The first challenge goes to ClientFinal: it checks the server's nonce,
 * salt and iteration count, derives the keys, keeps the expected server signature and returns the
 * proof. Later challenges go to CheckServerFinal, which compares that signature. Only a matching
 * signature makes Complete true.
 */
#include "mail/SaslScram.h"

#include "mail/SaslText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>

namespace mail::sasl {

namespace {

using Bytes = std::string;

const EVP_MD* Digest(ScramHash hash)
{
    return hash == ScramHash::Sha256 ? EVP_sha256() : EVP_sha1();
}

Bytes Hmac(ScramHash hash, std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    // Receives the real digest size, 32 bytes for SHA-256 and 20 for SHA-1; EVP_MAX_MD_SIZE covers
    // both.
    unsigned length = 0;
    HMAC(Digest(hash), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return Bytes(reinterpret_cast<const char*>(out), length);
}

Bytes Hash(ScramHash hash, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, Digest(hash), nullptr);
    return Bytes(reinterpret_cast<const char*>(out), length);
}

Bytes SaltedPassword(ScramHash hash, const std::string& password, const Bytes& salt, unsigned iterations)
{
    Bytes out(static_cast<std::size_t>(EVP_MD_size(Digest(hash))), '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      static_cast<int>(iterations), Digest(hash), static_cast<int>(out.size()),
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string RandomNonce()
{
    // 24 random bytes encode to 32 Base64 characters, none of them a comma, so the nonce fits in
    // an attribute.
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw MechanismError("no random bytes for the SCRAM nonce");
    return Base64Line(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The value of attribute key ("r", "s", ...) in a message of "k=value"
// pieces separated by ","; nothing when it is absent.
std::optional<std::string_view> Attribute(std::string_view message, char key)
{
    // In "r=abc,s=xyz,i=4096", the key 'i' gives "4096". The first matching piece wins, and "s="
    // gives an empty value rather than nothing.
    while (!message.empty()) {
        const std::size_t comma = message.find(',');
        const std::string_view piece = message.substr(0, comma);
        if (piece.size() >= 2 && piece[0] == key && piece[1] == '=')
            return piece.substr(2);
        if (comma == std::string_view::npos)
            break;
        message.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

class Scram final : public Mechanism {
public:
    Scram(ScramHash hash, Credentials credentials, std::string nonce)
        : hash_(hash), credentials_(std::move(credentials)), nonce_(std::move(nonce))
    {
    }

    std::string_view Name() const override { return hash_ == ScramHash::Sha256 ? "SCRAM-SHA-256" : "SCRAM-SHA-1"; }
    bool RevealsSecret() const override { return false; }
    bool Complete() const override { return verified_; }

    std::optional<std::string> Initial() override
    {
        firstBare_ = "n=" + SaslName(credentials_.User) + ",r=" + nonce_;
        return "n,," + firstBare_;
    }

    std::string Respond(std::string_view challenge) override
    {
        // serverSignature_ stays empty until the server's first message has been answered, and is
        // one digest long after that. This makes it the switch between the two steps.
        if (serverSignature_.empty())
            return ClientFinal(challenge);
        return CheckServerFinal(challenge);
    }

private:
    std::string ClientFinal(std::string_view serverFirst)
    {
        // A server-first message opening with "m=" demands an extension, which is refused here
        // rather than ignored.
        if (serverFirst.starts_with("m="))
            throw MechanismError("the server asks for a SCRAM extension this client does not know");
        const auto nonce = Attribute(serverFirst, 'r');
        const auto salt = Attribute(serverFirst, 's');
        const auto count = Attribute(serverFirst, 'i');
        if (!nonce || !salt || !count)
            throw MechanismError("the server's first SCRAM message lacks its nonce, salt or iteration count");
        // The server's nonce extends ours; anything else is a replay or a mix-up.
        if (!nonce->starts_with(nonce_) || nonce->size() == nonce_.size())
            throw MechanismError("the server's SCRAM nonce does not extend the client's");
        unsigned iterations = 0;
        const auto [end, error] = std::from_chars(count->data(), count->data() + count->size(), iterations);
        // The count must be digits consumed to the end and lie within 1 to kScramMaxIterations. So
        // "4096" passes, while "4096x", "0" and a value overflowing unsigned fail. The message
        // quotes at most 20 characters of the count.
        if (error != std::errc() || end != count->data() + count->size() || iterations == 0 ||
            iterations > kScramMaxIterations)
            throw MechanismError("the server asks for " + std::string(count->substr(0, 20)) +
                                 " SCRAM iterations, outside 1 to " + std::to_string(kScramMaxIterations));
        const Bytes saltBytes = Base64Bytes(*salt);
        if (saltBytes.empty())
            throw MechanismError("the server's SCRAM salt is empty");

        const Bytes salted = SaltedPassword(hash_, credentials_.Password, saltBytes, iterations);
        const Bytes clientKey = Hmac(hash_, salted, "Client Key");
        const Bytes storedKey = Hash(hash_, clientKey);
        // "biws" is "n,," in Base64: no channel binding.
        const std::string withoutProof = "c=biws,r=" + std::string(*nonce);
        // The client-first-bare, server-first and client-final-without-proof messages, joined by
        // commas, are what both the proof and the server signature cover.
        const std::string authMessage = firstBare_ + "," + std::string(serverFirst) + "," + withoutProof;
        // The proof is this signature XORed with ClientKey. Both are one digest long, so the loop
        // covers every byte.
        Bytes proof = Hmac(hash_, storedKey, authMessage);
        for (std::size_t k = 0; k < proof.size(); ++k)
            proof[k] = static_cast<char>(proof[k] ^ clientKey[k]);
        // The expected server signature is computed now, while the salted password is at hand, and
        // kept for the final check.
        serverSignature_ = Hmac(hash_, Hmac(hash_, salted, "Server Key"), authMessage);
        return withoutProof + ",p=" + Base64Line(proof);
    }

    std::string CheckServerFinal(std::string_view serverFinal)
    {
        // An "e=" attribute is the server's refusal. Its text is kept in serverReason_ and also
        // put in the thrown message.
        if (const auto error = Attribute(serverFinal, 'e')) {
            serverReason_ = std::string(*error);
            throw MechanismError("the server refused the SCRAM proof: " + serverReason_);
        }
        const auto signature = Attribute(serverFinal, 'v');
        if (!signature || Base64Bytes(*signature) != serverSignature_)
            throw MechanismError("the server's SCRAM signature is wrong: it does not know the password");
        verified_ = true;
        return {};
    }

    ScramHash hash_;
    Credentials credentials_;
    std::string nonce_;
    std::string firstBare_;
    Bytes serverSignature_;
    bool verified_ = false;
};

}  // namespace

std::unique_ptr<Mechanism> MakeScram(ScramHash hash, const Credentials& credentials, const NonceSource& nonce)
{
    // A given nonce source wins. Otherwise the nonce is 24 fresh random bytes, and the call throws
    // MechanismError when OpenSSL provides none.
    return std::make_unique<Scram>(hash, credentials, nonce ? nonce() : RandomNonce());
}

}  // namespace mail::sasl
