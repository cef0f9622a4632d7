// The two symbols the exit library exports: MQ calls ChannelExit as the security, send and
// receive exit, and looks for MQStart as the library's standard entry point.
#include "exit/channel_exit.h"

extern "C" {

KARVELIN_EXPORT void MQENTRY MQStart(void) {}

KARVELIN_EXPORT void MQENTRY ChannelExit(karvelin::PMQCXP ChannelExitParms, karvelin::PMQCD ChannelDefinition,
                                         karvelin::PMQLONG DataLength, karvelin::PMQLONG AgentBufferLength,
                                         karvelin::PMQVOID AgentBuffer, karvelin::PMQLONG ExitBufferLength,
                                         karvelin::PMQPTR ExitBufferAddr) {
  karvelin::ChannelExit(ChannelExitParms, ChannelDefinition, DataLength, AgentBufferLength, AgentBuffer,
                        ExitBufferLength, ExitBufferAddr);
}

}  // extern "C"
