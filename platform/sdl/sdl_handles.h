#pragma once
// SDL objects owned by unique_ptr, each freed by SDL's own call. The types
// stay incomplete here, so that this header pulls in no SDL one.
#include <memory>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
struct SDL_Surface;

struct CSdlWindowDeleter {
  void operator()(SDL_Window* window) const;
};
struct CSdlRendererDeleter {
  void operator()(SDL_Renderer* renderer) const;
};
struct CSdlTextureDeleter {
  void operator()(SDL_Texture* texture) const;
};
struct CSdlCursorDeleter {
  void operator()(SDL_Cursor* cursor) const;
};
struct CSdlSurfaceDeleter {
  void operator()(SDL_Surface* surface) const;
};

using SdlWindowPtr = std::unique_ptr<SDL_Window, CSdlWindowDeleter>;
using SdlRendererPtr = std::unique_ptr<SDL_Renderer, CSdlRendererDeleter>;
using SdlTexturePtr = std::unique_ptr<SDL_Texture, CSdlTextureDeleter>;
using SdlCursorPtr = std::unique_ptr<SDL_Cursor, CSdlCursorDeleter>;
using SdlSurfacePtr = std::unique_ptr<SDL_Surface, CSdlSurfaceDeleter>;
