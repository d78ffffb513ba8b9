// The one source of the target that precompiles the message and request headers for others.
