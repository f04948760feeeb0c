Texture2D	g_txDiffuse : register( t0 );
SamplerState g_samLinear : register( s0 );

struct PS_INPUT
{
  float2 vTexcoord	: TEXCOORD0;
};

float4 PSMain( PS_INPUT Input ) : SV_TARGET
{
  return g_txDiffuse.Sample(g_samLinear, Input.vTexcoord);
}