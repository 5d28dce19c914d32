/*
 * Defines the deleters declared in the header, each handing its pointer to the matching SDL
 * destroy or free call. A unique_ptr calls its deleter only for a non-null pointer.
 */
#include "platform/sdl/sdl_handles.h"

#include <SDL.h>

void CSdlWindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
void CSdlRendererDeleter::operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
void CSdlTextureDeleter::operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
void CSdlCursorDeleter::operator()(SDL_Cursor* cursor) const { SDL_FreeCursor(cursor); }
void CSdlSurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
