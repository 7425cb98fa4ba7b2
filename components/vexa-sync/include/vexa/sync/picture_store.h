// The account's picture store: the user's own pictures (images of practice tests and flashcard
// decks, the avatar, tutor attachments) that synced rows name by a relative path, each kept as a
// sealed file under a key derived from the account's database key.
//
// Files of one account, under the application-data folder:
//   accounts/<account id>/pictures/<store>/<owner>/<name>.<ext>
// Stores: "quiz", "deck", "avatar", "attachment"; a path must pass records::is_store_path for its
// store, so no path can leave its folder. The store key is SHA-256 of a fixed 21-byte label, one
// zero byte and the 32-byte database key; it lives only as long as the PictureStore value (a
// plain value made per use, never cached; the key is wiped when it is dropped).
//
// Blocking file work: call from the blocking pool. The file references of stored pictures are
// kept in the account database (`premium_file_refs`, storage/picture_refs.h).
#pragma once

#include "vexa/account/secret_store.h"
#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::sync {

inline constexpr std::string_view kPicturesFolder = "pictures";

struct PictureStore {
  std::filesystem::path directory;
  vault::SecretKey key;
};

// From a database key (tests and the account's own derivation).
PictureStore picture_store_at(std::filesystem::path directory, std::span<const std::uint8_t, 32> database_key);

// The account's store under `app_data_dir`: none for an id that is not a UUID text or a
// database key that cannot be read or created (created exactly as opening the database would).
std::optional<PictureStore> picture_store_for(const std::filesystem::path& app_data_dir,
                                              const account::SecretStore& secrets, std::string_view account_id);

// directory/<store>/<path>, or none when the store is unknown or the path is not one of its paths.
std::optional<std::filesystem::path> store_file_path(const std::filesystem::path& directory,
                                                     std::string_view store_name, std::string_view path);

// Seals the bytes into the store (atomically; parent folders created): the SHA-256 of the bytes
// as 64 lower-case hex digits, or none on any failure.
std::optional<std::string> write_picture(const PictureStore& pictures, std::string_view store_name,
                                         std::string_view path, std::span<const std::uint8_t> bytes);

// The plaintext of a stored picture; none when the path is not valid, the file is missing or it
// does not open with the store's key.
std::optional<vault::SecretBytes> read_picture(const PictureStore& pictures, std::string_view store_name,
                                               std::string_view path);

// The content type a stored file is served with, by its extension (any letter case): webp,
// jpg/jpeg, png, gif, heic, pdf; anything else "application/octet-stream".
std::string_view picture_content_type(std::string_view path);

// A file that is there but does not open with the store's key (damaged, or sealed under another
// key): worth downloading again. A missing file is not.
bool picture_file_unreadable(const PictureStore& pictures, std::string_view store_name, std::string_view path);

}  // namespace vexa::sync
