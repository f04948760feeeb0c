cbuffer cbPerObject : register( b0 )
{
	matrix		g_mWorldViewProjection	: packoffset( c0 );
};

struct VS_INPUT
{
	float4 vPosition	: POSITION;
	float2 vTexcoord	: TEXCOORD0;
};

struct VS_OUTPUT
{
	float2 vTexcoord	: TEXCOORD0;
	float4 vPosition	: SV_POSITION;
};

VS_OUTPUT VSMain( VS_INPUT Input )
{
	VS_OUTPUT Output;

	Output.vPosition = mul( g_mWorldViewProjection, Input.vPosition );
	Output.vTexcoord = Input.vTexcoord;

	return Output;
}